# Values an operator's build sets for its own game. The defaults are demo values that match
# the demo backend and the demo companion file; an operator passes -D<NAME>=... to cmake.
set(LAUNCHER_MASTER_PHRASE
  "0B7E52D4-1F6A-4C39-8E21-5D9A7C3F06B1-C4E81A29-7D35-4B6F-A0C8-92E6F41D3B57A1F3C69E-58B2-4D07-9E4A-3C1B7F20D8E5-E92D06B7-3A4F-41C8-B5E9-7F03D2A16C48F58A1C3D-0E97-4B26-8D4F-A6C3E9072B15-2C6F9E84-B1D3-47A0-9C5E-D8F27A3B401E"
  CACHE STRING "Built-in 219-character master phrase (six GUIDs, hyphens after the 1st, 3rd, 5th)")
set(LAUNCHER_CODER_PASSWORD "orrin.demo1@example.com"
  CACHE STRING "Default pass word of the game-protocol message coder (23 characters, e-mail form)")
# The probe's challenge keys are stored only enciphered with the master phrase; make the texts
# with `launcher-pack encipher-key <plain key>` (these decipher to the demo keys).
set(LAUNCHER_PROBE_K1_ENCIPHERED "T434mShjvidQ9VCpUQ1hBkjIT8LT1I9QKlyY7G4YEOirS/d69oOrtakiS90="
  CACHE STRING "Answer key of the probe's token challenge, enciphered with the master phrase")
set(LAUNCHER_PROBE_K2_ENCIPHERED
  "lyD4T5BsjoBqQVt7dgctYde7S+vOpy4c5qH2wL1C4au3vYmpFaQlUfF3bIWCfYA0Qn9zqZBYlD8I7vl17+RVKugnSGqvR4OVmoFPcfoMd57xbdI0"
  CACHE STRING "Challenge key of the probe's token challenge, enciphered with the master phrase")
set(LAUNCHER_RES_SERVER "127.0.0.1"
  CACHE STRING "Resource server written into every server-list entry")

set(LAUNCHER_ACCOUNT_SERVICE_URL "http://127.0.0.1:8080"
  CACHE STRING "Base address (scheme and host) of the account service")
if(NOT LAUNCHER_ACCOUNT_SERVICE_URL MATCHES "^https?://[^\"\\]+$")
  message(FATAL_ERROR "LAUNCHER_ACCOUNT_SERVICE_URL must be an http:// or https:// address")
endif()

set(LAUNCHER_PUBLIC_IP_URL "http://127.0.0.1:8080/static/customercare/yourIP.asp"
  CACHE STRING "Page that echoes the caller's public address between <h2> and </h2>")
if(NOT LAUNCHER_PUBLIC_IP_URL MATCHES "^https?://[^\"\\]+$")
  message(FATAL_ERROR "LAUNCHER_PUBLIC_IP_URL must be an http:// or https:// address")
endif()

# Handed to the game client in its environment file; the launcher itself never calls them.
set(LAUNCHER_PAY_API_URL "http://127.0.0.1:8080/api/pay/order"
  CACHE STRING "Payment order endpoint the game client posts to")
if(NOT LAUNCHER_PAY_API_URL MATCHES "^https?://[^\"\\]+$")
  message(FATAL_ERROR "LAUNCHER_PAY_API_URL must be an http:// or https:// address")
endif()
set(LAUNCHER_SDK_DOMAIN "http://127.0.0.1:8080"
  CACHE STRING "Base address of the statistics endpoint (the client appends /v1/event)")
if(NOT LAUNCHER_SDK_DOMAIN MATCHES "^https?://[^\"\\]+$")
  message(FATAL_ERROR "LAUNCHER_SDK_DOMAIN must be an http:// or https:// address")
endif()

string(LENGTH "${LAUNCHER_MASTER_PHRASE}" _len)
# CMake's regular expressions have no counted repetition: spell the GUID groups out.
string(REPEAT "[0-9A-F]" 4 _h4)
set(_guid "${_h4}${_h4}-${_h4}-${_h4}-${_h4}-${_h4}${_h4}${_h4}")
if(NOT _len EQUAL 219 OR NOT LAUNCHER_MASTER_PHRASE MATCHES
   "^${_guid}-${_guid}${_guid}-${_guid}${_guid}-${_guid}$")
  message(FATAL_ERROR "LAUNCHER_MASTER_PHRASE must be six upper-case GUIDs, 219 characters, "
    "with a hyphen after the first, third and fifth")
endif()
string(LENGTH "${LAUNCHER_CODER_PASSWORD}" _len)
if(NOT _len EQUAL 23 OR NOT LAUNCHER_CODER_PASSWORD MATCHES "^[^@]+@[^@]+$")
  message(FATAL_ERROR "LAUNCHER_CODER_PASSWORD must be 23 single-byte characters in e-mail form")
endif()

set(LAUNCHER_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_SOURCE_DIR}/src/base/build_settings.h.in
  ${LAUNCHER_GENERATED_DIR}/base/build_settings.h @ONLY)

#pragma once
// How a server-directory text is shown on the status line: the application maps these to its
// message types (normal green, error red, warning yellow).

namespace servers {

enum class StatusKind { Normal, Error, Warning };

}  // namespace servers

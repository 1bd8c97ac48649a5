/*
 * Checks the skin class table against the controls the launcher builds. Each table entry is
 * applied with a sample value of its kind to a control of its class, and the result must match
 * launcherApplies. A set of chosen setters is checked field by field on the concrete control, and
 * properties outside the table must be refused. validateSkinTree is then run on small trees to
 * show which values it refuses, which it accepts and which it accepts with a warning.
 */
#include "ui/skin_classes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "ui/controls.h"
#include "ui/main_form.h"

namespace ui {
namespace {

std::unique_ptr<TControl> makeControl(const SkinClassSpec& cls) {
  // The root form class is constructed directly; every other class in the table comes from
  // createSkinControl.
  if (cls.name == kTMainForm) return std::make_unique<TMainForm>();
  return createSkinControl(cls.name);
}

// A well-formed value of the kind a property expects.
Value sampleValue(const PropertySpec& spec) {
  // Takes the last entry of spec.allowed, or "x" when the entry lists no allowed values. Ident and
  // Set samples therefore always name a value the entry permits.
  const std::string firstAllowed = spec.allowed.empty() ? "x" : std::string(spec.allowed.back());
  switch (spec.kind) {
    case PropertyKind::Integer:
      // Clamps 7 into the entry's range, so a 0..255 range gives 7 and a 10..20 range gives 10.
      // std::clamp needs minValue not to exceed maxValue.
      return Value::integerValue(std::clamp<std::int64_t>(7, spec.minValue, spec.maxValue));
    case PropertyKind::Text: return Value::ansiText("x");
    case PropertyKind::Ident: return Value::identifier(firstAllowed);
    case PropertyKind::Boolean: return Value::boolean(true);
    case PropertyKind::Set: {
      Value v = Value::ofType(ValueType::vaSet);
      v.set.push_back(firstAllowed);
      return v;
    }
    case PropertyKind::Color: return Value::identifier("clRed");
    case PropertyKind::Cursor: return Value::identifier("crHandPoint");
    case PropertyKind::Charset: return Value::identifier("GB2312_CHARSET");
    case PropertyKind::Picture: {
      const base::Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 1, 2, 3};
      // encodePicture wraps the bytes with their format, which is the form a Picture property's
      // binary value takes.
      return Value::binary(encodePicture(PictureFormat::Png, png));
    }
    case PropertyKind::Binary: return Value::binary(base::Bytes{1, 2, 3});
    case PropertyKind::Collection: {
      Value v = Value::ofType(ValueType::vaCollection);
      // One collection item with no order value and a single FileName text property.
      v.items.push_back({std::nullopt, {{"FileName", Value::ansiText("a.txt")}}});
      return v;
    }
    case PropertyKind::TextList: {
      Value v = Value::ofType(ValueType::vaList);
      v.list.push_back(Value::ansiText("one"));
      return v;
    }
    case PropertyKind::Event: return Value::identifier("SomeHandler");
    case PropertyKind::Any: return Value::integerValue(1);
  }
  return Value::integerValue(1);
}

// The one table serves the tool and the launcher: each entry states what the launcher does with
// it, and an entry with a setter really reaches a control of its class (a setter for the wrong
// kind of control, or a class the factory makes as something else, shows up here).
TEST(SkinClassTable, EveryEntryIsAppliedByTheLauncherOrSaysItIsSkipped) {
  // Every class must be made by makeControl and must report the same ClassName as its table
  // constant. Otherwise the setters would be tried on the wrong kind of control.
  for (const SkinClassSpec& cls : skinClasses()) {
    const auto control = makeControl(cls);
    ASSERT_NE(control, nullptr) << cls.name;
    EXPECT_EQ(control->ClassName(), cls.name) << "the class constant names what the factory makes";
    for (const auto& group : cls.groups) {
      for (const PropertySpec& spec : group) {
        const std::string label = std::string(cls.name) + "." + std::string(spec.name);
        ASSERT_NE(spec.apply, nullptr) << label;
        std::string name(spec.name);
        // A wildcard entry such as "Font.*" is tried under a concrete name: replacing the final
        // '*' with "Sub" gives "Font.Sub".
        if (name.ends_with(".*")) name.replace(name.size() - 1, 1, "Sub");
        // A later group may redefine a name; only the entry that wins is what the launcher uses.
        if (findSkinProperty(cls, name) != &spec) continue;
        // Only the winning entry gets here, so the expectation below tests the setter the launcher
        // really uses for this name.
        const Value value = sampleValue(spec);
        EXPECT_FALSE(checkPropertyValue(spec, value)) << label << ": the sample suits the entry";
        // applySkinProperty returns whether the property was applied. The test requires that
        // result to equal launcherApplies, so an entry marked as applied whose setter refuses
        // fails here, and so does the reverse.
        EXPECT_EQ(applySkinProperty(*control, {name, value}), launcherApplies(spec)) << label;
      }
    }
  }
}

TEST(SkinClassTable, LauncherSettersReachTheControls) {
  const base::Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 4, 5, 6};
  const Value picture = Value::binary(encodePicture(PictureFormat::Png, png));
  Value files = Value::ofType(ValueType::vaCollection);
  // The unknown item property does not stop the call from returning true, and the three known
  // fields still reach the form's EmbeddedFiles.
  files.items.push_back({std::nullopt,
                         {{"Path", Value::ansiText("ini")},
                          {"FileName", Value::ansiText("a.ini")},
                          {"ZLib", Value::boolean(true)},
                          {"Unknown", Value::integerValue(1)}}});
  // Among these cases, ClientWidth on a label sets Width, and the lower-case name urlkind is
  // accepted for URLKind. HelpTextFont.Height of -16 is read back as a Size of 12. The identifiers
  // cbChecked and tssOff set the check box and switch states.
  const struct {
    std::string_view cls;
    const char* property;
    Value value;
    std::function<bool(const TControl&)> reached;
  } cases[] = {
      {kTuRepairButton, "URL", Value::ansiText("http://127.0.0.1/"),
       [](const TControl& c) { return static_cast<const TuActionButton&>(c).URL == "http://127.0.0.1/"; }},
      {kTuCloseButton, "urlkind", Value::identifier("ukPayPage"),
       [](const TControl& c) {
         return static_cast<const TuActionButton&>(c).URLKind == TURLKind::ukPayPage;
       }},
      {kTuServerCombobox, "ButtonPicture.Data", picture,
       [&](const TControl& c) {
         return static_cast<const TuComboboxBase&>(c).ButtonPicture.Data == png;
       }},
      {kTuImage, "Picture.Data", picture,
       [&](const TControl& c) { return static_cast<const TuImage&>(c).Picture.Data == png; }},
      {kTuStartBtton, "PictureDisabled.Data", picture,
       [&](const TControl& c) {
         return static_cast<const TuImageButton&>(c).PictureDisabled.Data == png;
       }},
      {kTuLable, "ClientWidth", Value::integerValue(321),
       [](const TControl& c) { return c.Width == 321; }},
      {kTuIDEdit, "HelpTextFont.Height", Value::integerValue(-16),
       [](const TControl& c) { return static_cast<const TuEdit&>(c).HelpTextFont.Size == 12; }},
      {kTuPWEdit, "Ctl3D", Value::boolean(false),
       [](const TControl& c) { return !static_cast<const TuEdit&>(c).Ctl3D; }},
      {kTuXnCombobox, "Ctl3D", Value::boolean(true),
       [](const TControl& c) { return static_cast<const TuComboboxBase&>(c).Ctl3D; }},
      {kTuMemoryPwCheckBox, "State", Value::identifier("cbChecked"),
       [](const TControl& c) { return static_cast<const TCheckBox&>(c).Checked(); }},
      {kTuSwitch, "State", Value::identifier("tssOff"),
       [](const TControl& c) { return !static_cast<const TuSwitch&>(c).StateOn(); }},
      {kTuAllProgressBar, "Max", Value::integerValue(40),
       [](const TControl& c) { return static_cast<const TuProgressBar&>(c).Max == 40; }},
      {kTMainForm, "EmbeddedFiles", files,
       [](const TControl& c) {
         const auto& f = static_cast<const TuCustomForm&>(c).EmbeddedFiles;
         return f.size() == 1 && f[0].Path == "ini" && f[0].FileName == "a.ini" && f[0].ZLib;
       }},
  };
  for (const auto& c : cases) {
    // findSkinClass is dereferenced unchecked, so every class named in the cases must be in the
    // table.
    const auto control = makeControl(*findSkinClass(c.cls));
    EXPECT_TRUE(applySkinProperty(*control, {c.property, c.value})) << c.cls << "." << c.property;
    EXPECT_TRUE(c.reached(*control)) << c.cls << "." << c.property;
  }
}

TEST(SkinClassTable, NothingOutsideTheTableIsApplied) {
  // A TuEdit made directly is not created through the factory for a table class. Its Left stays at
  // 0 because nothing outside the table is applied.
  TuEdit notInTheTable("TuEdit");
  EXPECT_FALSE(applySkinProperty(notInTheTable, {"Left", Value::integerValue(5)}));
  EXPECT_EQ(notInTheTable.Left, 0);
  const auto tree = createSkinControl(kTuTreeView);
  // TuTreeView is in the table, but PopupMenu and Font.Pitch are not among its entries, so both
  // calls return false.
  EXPECT_FALSE(applySkinProperty(*tree, {"PopupMenu", Value::identifier("PopupMenu1")}));
  EXPECT_FALSE(applySkinProperty(*tree, {"Font.Pitch", Value::identifier("fpFixed")}));
}

// The operator tool's check: what the launcher applies must have a value it reads right; what it
// skips is reported but never refused.
TEST(SkinClassTable, ToolRefusesMisreadValuesAndWarnsAboutSkippedOnes) {
  Value badItems = Value::ofType(ValueType::vaCollection);
  // Path holds an integer where the launcher reads text, so the tool must refuse the whole tree.
  badItems.items.push_back({std::nullopt, {{"Path", Value::integerValue(3)}}});
  Value extraItem = Value::ofType(ValueType::vaCollection);
  // Checksum is no item property the launcher knows: it is skipped with a warning naming it, not
  // refused.
  extraItem.items.push_back({std::nullopt, {{"Checksum", Value::integerValue(3)}}});
  const struct {
    const char* name;
    std::string_view cls;
    Property property;
    bool ok;
    const char* warning;  // a text the one warning contains, or null for none
  } cases[] = {
      {"applied, right kind", kTuTreeView, {"Left", Value::integerValue(4)}, true, nullptr},
      {"applied, wrong kind", kTuTreeView, {"Left", Value::ansiText("4")}, false, nullptr},
      {"skipped, right kind", kTuTreeView, {"ShowLines", Value::boolean(true)}, true, nullptr},
      {"skipped, wrong kind", kTuTreeView, {"ShowLines", Value::integerValue(1)}, true, "ShowLines"},
      {"outside the table", kTuTreeView, {"PopupMenu", Value::identifier("PopupMenu1")}, true,
       "PopupMenu"},
      {"item the launcher misreads", kTMainForm, {"EmbeddedFiles", badItems}, false, nullptr},
      {"item property the launcher skips", kTMainForm, {"EmbeddedFiles", extraItem}, true,
       "Checksum"},
  };
  // Each case builds a fresh tree with a TMainForm root. A TMainForm property goes on the root
  // itself; any other class gets one child that carries the property.
  for (const auto& c : cases) {
    ObjectNode root;
    root.className = std::string(kTMainForm);
    root.objectName = "MainForm";
    ObjectNode child;
    child.className = std::string(c.cls);
    child.objectName = "Child";
    child.properties.push_back(c.property);
    if (c.cls == kTMainForm) root.properties.push_back(c.property);
    else root.children.push_back(child);
    std::vector<std::string> warnings;
    // Warnings come back through the out pointer while the Status carries the refusal and its
    // message.
    const Status s = validateSkinTree(root, &warnings);
    EXPECT_EQ(s.ok(), c.ok) << c.name << ": " << (s.ok() ? "" : s.error());
    // For a refused tree only the refusal is checked; its warnings are not inspected.
    if (!c.ok) continue;
    // An accepted tree must carry exactly one warning when the case names one, and none otherwise.
    ASSERT_EQ(warnings.size(), c.warning ? 1u : 0u) << c.name;
    if (c.warning) {
      EXPECT_NE(warnings[0].find(c.warning), std::string::npos) << warnings[0];
    }
  }
}

}  // namespace
}  // namespace ui

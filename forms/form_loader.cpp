/*
 * Turns a decoded stream tree into live components on a form in one depth-first pass. The root's
 * name and properties go to the form itself; each child is then checked against the class registry
 * and the published table, created, named, assigned to its field and only after that given its
 * properties and children. One flag per published field records what was assigned, and a last
 * sweep rejects the load if a field was left out. Errors carry the dotted path of the object
 * concerned.
 */
#include "forms/form_loader.h"

#include <vector>

#include "forms/control.h"
#include "runtime/format.h"

namespace {

class Loader {
 public:
  Loader(TWinControl& form, const TPublishedTable& published)
      : form_(form), published_(published), context_{&form, &published} {}

  void Load(const TStreamObject& root) {
    const UnicodeString path = root.Name;
    if (root.ClassName != published_.ClassName) {
      Fail(path, L"the stream describes a " + root.ClassName + L", not a " + published_.ClassName);
    }
    // A second form of the same class gets a name of its own: Form1_1.
    UnicodeString name = root.Name;
    TComponent* owner = form_.Owner();
    for (int n = 1; owner != nullptr && owner->FindComponent(name) != nullptr; ++n) {
      name = root.Name + L"_" + IntToStr(n);
    }
    form_.SetName(name);
    SetProperties(form_, root, path);
    for (const TStreamObject& child : root.Children) LoadChild(form_, child, path);
    for (int i = 0; i < published_.FieldCount; ++i) {
      const TPublishedField& field = published_.Fields[i];
      if (!assigned_[static_cast<std::size_t>(i)]) {
        Fail(path, L"no component in the stream for the published field " +
                       UnicodeString(published_.ClassName) + L"." + field.Name);
      }
    }
  }

 private:
  [[noreturn]] static void Fail(const UnicodeString& path, const UnicodeString& why) {
    throw EReadError(L"Error reading " + path + L": " + why);
  }

  void SetProperties(TComponent& target, const TStreamObject& object, const UnicodeString& path) {
    for (const TStreamProperty& property : object.Properties) {
      const TPropertyInfo* info = target.ClassType().FindProperty(property.Name);
      if (info == nullptr) {
        Fail(path, UnicodeString(target.ClassName()) + L" has no property " + property.Name);
      }
      try {
        info->Set(target, property.Value, context_);
      } catch (const EReadError&) {
        // EReadError derives from Exception, so it has to be caught first to pass through
        // unchanged. Other exceptions are reworded with the place they came from, such as
        // Form1.Button1.Caption.
        throw;
      } catch (const Exception& e) {
        Fail(path + L"." + property.Name, e.Message());
      }
    }
  }

  void LoadChild(TWinControl& parent, const TStreamObject& object, const UnicodeString& outer) {
    const UnicodeString path = outer + L"." + object.Name;
    if (!parent.ClassType().AcceptsControls) {
      Fail(path, UnicodeString(parent.ClassName()) + L" cannot hold controls");
    }
    const TClassInfo* info = FindComponentClass(object.ClassName);
    if (info == nullptr || info->Create == nullptr) {
      Fail(path, L"class " + object.ClassName + L" is not registered");
    }
    const TPublishedField* field = published_.FindField(object.Name);
    if (field == nullptr) {
      Fail(path, UnicodeString(published_.ClassName) + L" has no published field " + object.Name);
    }
    if (!info->InheritsFrom(*field->Type)) {
      Fail(path, L"the published field " + UnicodeString(published_.ClassName) + L"." +
                     field->Name + L" is a " + field->Type->Name + L", the stream makes a " +
                     info->Name);
    }
    if (form_.FindComponent(object.Name) != nullptr) {
      Fail(path, L"the stream names two components " + object.Name);
    }
    // The form owns it from here on, so a failure below cannot leak it.
    TComponent* component = info->Create(&form_);
    component->SetName(object.Name);
    auto* control = static_cast<TWinControl*>(component);
    // Only window controls take a parent, which may be nested inside the form. The owner is the
    // form at every depth, so names must be unique across the whole form.
    if (info->InheritsFrom(TWinControl::Class)) control->SetParent(&parent);
    field->Assign(form_, component);
    // The field pointer points into the Fields array, so the difference is its index: the third
    // field marks slot 2, which the sweep at the end of Load tests.
    assigned_[static_cast<std::size_t>(field - published_.Fields)] = true;
    SetProperties(*component, object, path);
    for (const TStreamObject& child : object.Children) LoadChild(*control, child, path);
  }

  TWinControl& form_;
  const TPublishedTable& published_;
  TReadContext context_;
  // Sized from published_, so it must stay declared after it: members are initialised in
  // declaration order.
  std::vector<bool> assigned_ = std::vector<bool>(static_cast<std::size_t>(published_.FieldCount));
};

}  // namespace

void ApplyFormStream(TWinControl& form, const TPublishedTable& published,
                     const TStreamObject& root) {
  Loader(form, published).Load(root);
}

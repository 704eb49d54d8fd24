// The root of the form framework's object model: components that own other
// components and are destroyed with their owner.
#pragma once

#include <functional>
#include <vector>

#include "runtime/ustring.h"

struct TPropertyInfo;

class TObject {
 public:
  virtual ~TObject() = default;
};

// An event handler with its sender; a form stream binds it to a published
// method of the form by the method's name.
using TNotifyEvent = std::function<void(TObject* Sender)>;

class TComponent;

// What the framework knows of a class: its parent, its name as a form stream
// writes it, how a stream makes one, and the properties a stream may set
// (registry.h).
struct TClassInfo {
  const TClassInfo* Parent;  // null for a class at the root
  const wchar_t* Name;
  // Makes an instance for a stream; null for classes a stream cannot make.
  TComponent* (*Create)(TComponent* owner);
  const TPropertyInfo* Properties;
  int PropertyCount;
  bool AcceptsControls;  // may hold child controls in a stream

  const TPropertyInfo* FindProperty(const UnicodeString& name) const noexcept;
  bool InheritsFrom(const TClassInfo& ancestor) const noexcept;
};

class TComponent : public TObject {
 public:
  explicit TComponent(TComponent* owner);
  ~TComponent() override;
  static const TClassInfo Class;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* Owner() const noexcept { return owner_; }
  const UnicodeString& Name() const noexcept { return name_; }
  // Names are unique among the components of one owner.
  void SetName(const UnicodeString& name);

  // The class as a form stream names it ("TButton", "TForm1").
  const wchar_t* ClassName() const noexcept { return class_name_; }
  const TClassInfo& ClassType() const noexcept { return *class_info_; }

  int ComponentCount() const noexcept { return static_cast<int>(components_.size()); }
  TComponent* Components(int index) const { return components_.at(index); }
  TComponent* FindComponent(const UnicodeString& name) const noexcept;

 protected:
  // Each class's constructor names itself; a form takes its published name.
  void SetClassType(const TClassInfo& info, const wchar_t* name = nullptr) noexcept;
  // Deletes every owned component, last made first.
  void DestroyComponents() noexcept;

 private:
  TComponent* owner_;
  UnicodeString name_;
  std::vector<TComponent*> components_;
  const TClassInfo* class_info_;
  const wchar_t* class_name_;
};

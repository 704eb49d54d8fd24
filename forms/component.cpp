/*
 * Keeps the ownership tree: a component enters its owner's list when constructed and leaves it
 * when destroyed, after deleting what it owns itself. SetName asks the owner's FindComponent to
 * keep names unique, and InheritsFrom walks the parent chain of the static class records.
 */
#include "forms/component.h"

#include <algorithm>
#include <cwchar>

#include "runtime/exceptions.h"

const TClassInfo TComponent::Class = {nullptr, L"TComponent", nullptr, nullptr, 0, false};

bool TClassInfo::InheritsFrom(const TClassInfo& ancestor) const noexcept {
  for (const TClassInfo* c = this; c != nullptr; c = c->Parent) {
    if (c == &ancestor) return true;
  }
  return false;
}

TComponent::TComponent(TComponent* owner)
    : owner_(owner), class_info_(&Class), class_name_(Class.Name) {
  if (owner_ != nullptr) owner_->components_.push_back(this);
}

TComponent::~TComponent() {
  DestroyComponents();
  if (owner_ != nullptr) {
    auto& list = owner_->components_;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
}

void TComponent::SetName(const UnicodeString& name) {
  if (name == name_) return;
  if (owner_ != nullptr && !name.IsEmpty() && owner_->FindComponent(name) != nullptr) {
    throw Exception(L"A component named " + name + L" already exists");
  }
  name_ = name;
}

TComponent* TComponent::FindComponent(const UnicodeString& name) const noexcept {
  for (TComponent* c : components_) {
    // An empty name matches nothing, so several components may stay unnamed.
    if (!name.IsEmpty() && std::wcscmp(c->name_.c_str(), name.c_str()) == 0) return c;
  }
  return nullptr;
}

void TComponent::SetClassType(const TClassInfo& info, const wchar_t* name) noexcept {
  class_info_ = &info;
  class_name_ = name != nullptr ? name : info.Name;
}

void TComponent::DestroyComponents() noexcept {
  while (!components_.empty()) {
    TComponent* last = components_.back();
    // Clearing owner_ and popping first spares the destructor a search of this list. Rereading
    // back() each round also copes with a destructor that deletes a sibling.
    last->owner_ = nullptr;
    components_.pop_back();
    delete last;
  }
}

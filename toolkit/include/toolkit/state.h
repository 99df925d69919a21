#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace toolkit {

// A value behind its own lock, held only to look at, copy, replace or take the content.
template <class T>
class Guarded {
 public:
  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }
  T take() {
    std::lock_guard lock(mutex_);
    return std::exchange(value_, T{});
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

// Shared records registered once by type and looked up by type for the life of the process.
class StateRegistry {
 public:
  // False when a record of this type is already registered (the first one stays).
  template <class T>
  bool add(std::shared_ptr<T> record) {
    std::lock_guard lock(mutex_);
    if (!records_.emplace(std::type_index(typeid(T)), std::move(record)).second)
      return false;
    order_.emplace_back(typeid(T));
    return true;
  }

  // The types of the registered records, in the order they were registered.
  std::vector<std::type_index> registration_order() const {
    std::lock_guard lock(mutex_);
    return order_;
  }

  // The record of type T, or null when none was registered.
  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mutex_);
    auto it = records_.find(std::type_index(typeid(T)));
    if (it == records_.end())
      return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> records_;
  std::vector<std::type_index> order_;
};

}  // namespace toolkit

#pragma once
// Each subsystem's own state (caches, trackers' figures, the surfaces'
// cells), one object per type per App. A subsystem declares its state type
// and reaches it with app.states->get<T>(); set-up may ask early so the
// object is built before the first command. A test's fresh App starts from
// fresh states, so nothing needs resetting between tests.
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace vm {

class SubsystemStates {
 public:
  // The App's one T, default-constructed on the first ask.
  template <class T>
  T& get() {
    std::lock_guard lock(mu_);
    std::shared_ptr<void>& slot = slots_[std::type_index(typeid(T))];
    if (!slot) slot = std::make_shared<T>();
    return *static_cast<T*>(slot.get());
  }

 private:
  std::mutex mu_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> slots_;
};

}  // namespace vm

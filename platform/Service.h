#pragma once
// A replaceable operating-system service. The engine calls Service<I>::Get(); by default
// that is the headless implementation, the viewer installs the Qt one at start and tests
// install recorders that observe what the engine asked of the system.

namespace platform {

template <class Interface>
class Service {
 public:
  static Interface& Get() { return installed_ ? *installed_ : Default(); }

  // Installs impl (nullptr restores the headless default) and returns the one it replaces.
  static Interface* Install(Interface* impl) {
    Interface* previous = installed_;
    installed_ = impl;
    return previous;
  }

  static Interface& Default();  // defined next to each headless implementation

 private:
  inline static Interface* installed_ = nullptr;
};

// Installs an implementation for the lifetime of a scope (tests, nested dialogs).
template <class Interface>
class ScopedService {
 public:
  explicit ScopedService(Interface* impl) : previous_(Service<Interface>::Install(impl)) {}
  ~ScopedService() { Service<Interface>::Install(previous_); }
  ScopedService(const ScopedService&) = delete;
  ScopedService& operator=(const ScopedService&) = delete;

 private:
  Interface* previous_;
};

}  // namespace platform

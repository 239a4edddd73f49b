#pragma once
// A mutex that remembers a crash: when an exception unwinds through a held guard, the mutex is
// marked poisoned for the rest of the process and every later lock() answers "unavailable".

#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

namespace velmo {

class PoisonMutex {
  public:
    // Holds the mutex until destroyed. If it is destroyed while an exception thrown after it was
    // taken is unwinding, the mutex becomes poisoned before it is released.
    class Guard {
      public:
        Guard(Guard&& other) noexcept
            : mutex_(std::exchange(other.mutex_, nullptr)),
              exceptions_at_lock_(other.exceptions_at_lock_) {}
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        Guard& operator=(Guard&&) = delete;
        ~Guard() {
            if (mutex_ == nullptr) return;
            if (std::uncaught_exceptions() > exceptions_at_lock_) {
                mutex_->poisoned_.store(true, std::memory_order_release);
            }
            mutex_->mutex_.unlock();
        }

      private:
        friend class PoisonMutex;
        explicit Guard(PoisonMutex& mutex) noexcept
            : mutex_(&mutex), exceptions_at_lock_(std::uncaught_exceptions()) {}
        PoisonMutex* mutex_;
        int exceptions_at_lock_;
    };

    PoisonMutex() = default;
    PoisonMutex(const PoisonMutex&) = delete;
    PoisonMutex& operator=(const PoisonMutex&) = delete;

    // Waits for the mutex. Returns the guard, or nullopt when the mutex is poisoned (then nothing
    // stays held). Any thread; never call it from the GTK main thread for a lock held by work.
    [[nodiscard]] std::optional<Guard> lock() {
        mutex_.lock();
        if (poisoned_.load(std::memory_order_acquire)) {
            mutex_.unlock();
            return std::nullopt;
        }
        return Guard(*this);
    }

    // Waits for the mutex and holds it whether or not it is poisoned, for the work that must run
    // all the same (releasing what a state holds when the application ends). Any thread.
    [[nodiscard]] Guard lock_ignoring_poison() {
        mutex_.lock();
        return Guard(*this);
    }

    // True once an exception has escaped while the mutex was held. Any thread, no lock needed.
    [[nodiscard]] bool is_poisoned() const noexcept {
        return poisoned_.load(std::memory_order_acquire);
    }

  private:
    std::mutex mutex_;
    std::atomic<bool> poisoned_{false};
};

// Data guarded by a PoisonMutex; the data is reachable only through a held lock.
template <class T>
class PoisonGuarded {
  public:
    class Locked {
      public:
        T& operator*() const noexcept { return *value_; }
        T* operator->() const noexcept { return value_; }

      private:
        friend class PoisonGuarded;
        Locked(PoisonMutex::Guard guard, T& value) : guard_(std::move(guard)), value_(&value) {}
        PoisonMutex::Guard guard_;
        T* value_;
    };

    template <class... Args>
    explicit PoisonGuarded(Args&&... args) : value_(std::forward<Args>(args)...) {}

    // Same contract as PoisonMutex::lock: nullopt when poisoned. Any thread.
    [[nodiscard]] std::optional<Locked> lock() {
        auto guard = mutex_.lock();
        if (!guard) return std::nullopt;
        return Locked(std::move(*guard), value_);
    }

    // Same contract as PoisonMutex::lock_ignoring_poison. Any thread.
    [[nodiscard]] Locked lock_ignoring_poison() {
        return Locked(mutex_.lock_ignoring_poison(), value_);
    }

    [[nodiscard]] bool is_poisoned() const noexcept { return mutex_.is_poisoned(); }

  private:
    PoisonMutex mutex_;
    T value_;
};

}  // namespace velmo

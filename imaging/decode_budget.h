#pragma once
// Memory for decoding pictures. Every decoder of the program (the thumbnail workers and the viewer's)
// reserves what a picture will need from one budget before it sets the picture up, and waits while the
// others hold too much of it: however many workers decode at once, together they never hold more than
// the budget's total, and a picture that alone would need more is refused.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace tarsel {

class DecodeBudget {
 public:
  using Clock = std::chrono::steady_clock;

  explicit DecodeBudget(int64_t totalBytes);
  DecodeBudget(const DecodeBudget&) = delete;
  DecodeBudget& operator=(const DecodeBudget&) = delete;

  // Bytes held until the reservation is destroyed (or moved from).
  class Reservation {
   public:
    Reservation() = default;
    Reservation(Reservation&& other) noexcept { *this = std::move(other); }
    Reservation& operator=(Reservation&& other) noexcept;
    ~Reservation() { Release(); }
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;

    explicit operator bool() const { return budget_ != nullptr; }
    int64_t bytes() const { return bytes_; }
    void Release();

   private:
    friend class DecodeBudget;
    Reservation(DecodeBudget* budget, int64_t bytes) : budget_(budget), bytes_(bytes) {}
    DecodeBudget* budget_ = nullptr;
    int64_t bytes_ = 0;
  };

  // Reserves `bytes` (0 or less: nothing to reserve, an empty but valid reservation): at once when they
  // fit beside what is held, otherwise as soon as enough is given back. Nothing is reserved, and the
  // result tests false, when `bytes` exceed the total (no wait), when `deadline` passes first or when
  // `stop` (asked while waiting) says so. `why`, when given, tells which.
  enum class Refusal { kNone, kTooLarge, kDeadline, kStopped };
  Reservation Reserve(int64_t bytes, Clock::time_point deadline = Clock::time_point::max(),
                      const std::function<bool()>& stop = {}, Refusal* why = nullptr);

  int64_t total() const { return total_; }
  int64_t held() const;
  // Reservations waiting for room now.
  int waiting() const;
  // The most that was held at once since the budget was made (or the peak last reset).
  int64_t peak() const;
  void ResetPeak();

  // The budget every decoder of the process shares (ProcessDecodeBudgetBytes of the machine's memory),
  // unless a test replaced it.
  static DecodeBudget& Process();

 private:
  void Give(int64_t bytes);

  const int64_t total_;
  mutable std::mutex mutex_;
  std::condition_variable freed_;
  int64_t held_ = 0;
  int64_t peak_ = 0;
  int waiting_ = 0;
};

// What one decode may take at most: libjpeg's working memory (the coefficients of a picture of several
// scans, the rows it works on) plus the decoded picture. A 100-megapixel picture stored progressive with
// the usual halved colour resolution needs 303 MB at any scale; a camera's baseline picture of that
// size needs under 1 MB besides the picture it gives.
inline constexpr int64_t kMaxDecodeBytes = int64_t(320) << 20;

// The total for a machine with `physicalBytes` of memory: a quarter of it, at least one largest decode,
// at most 2 GiB.
int64_t ProcessDecodeBudgetBytes(int64_t physicalBytes);

// While it lives, DecodeBudget::Process() is a budget of `totalBytes` (tests).
class ScopedDecodeBudgetForTesting {
 public:
  explicit ScopedDecodeBudgetForTesting(int64_t totalBytes);
  ~ScopedDecodeBudgetForTesting();
  ScopedDecodeBudgetForTesting(const ScopedDecodeBudgetForTesting&) = delete;
  ScopedDecodeBudgetForTesting& operator=(const ScopedDecodeBudgetForTesting&) = delete;
  DecodeBudget& budget() { return budget_; }

 private:
  DecodeBudget budget_;
  DecodeBudget* previous_;
};

}  // namespace tarsel

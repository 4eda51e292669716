// Reproducible global sums: the exact sum of doubles, rounded once to the nearest double (ties
// to even), so that its bits depend neither on the order of the terms nor on how the terms are
// spread over the processes.
//
// Use: each process adds its terms to a ReproSum (in any order), then every process calls
// reproducible_sums with the same number k of accumulators; one all-reduce on par.comm
// combines all k of them:
//
//   ReproSum rr, rz;
//   for (int i = 1; i <= np; ++i) { rr.add(r(i) * r(i)); rz.add(r(i) * z(i)); }
//   double g[2];
//   ReproSum parts[2] = {rr, rz};
//   reproducible_sums(parts, g);
//
// Terms are split by their bit patterns (integer arithmetic only), so a flush-to-zero or
// denormals-are-zero floating-point mode changes nothing. NaN and infinities are counted and
// give what IEEE addition gives: NaN when a NaN or both infinities occur, else the infinity.
// An exact sum of zero is +0 unless every term was -0. A finite exact sum that rounds beyond
// the largest double is an infinity of its sign.
#pragma once

#include <mpi.h>

#include <array>
#include <bit>
#include <cstdint>
#include <span>

namespace korvel {

class ReproSum {
 public:
  // Bits of the exact local sum: the value is N * 2^-1074 with N the integer held in
  // 32-bit digits (digit j worth 2^(32 j)); 68 digits cover every double and 2^40 times more.
  static constexpr int n_digits = 68;
  // Words of one accumulator in the all-reduce: the digits, then the counts of NaN, +Inf,
  // -Inf, terms and negative zeros.
  static constexpr int n_words = n_digits + 5;

  // Adds one term exactly.
  void add(double x) {
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
    const int bexp = static_cast<int>((bits >> 52) & 0x7ff);
    ++terms_;
    if (bexp == 0x7ff) [[unlikely]] {
      add_special(bits);
      return;
    }
    negzero_ += bits == sign_bit;
    // value = mant * 2^(q - 1074), q = max(bexp, 1) - 1; bucket q/32 holds it shifted by q%32.
    const std::uint64_t mant = (bits & frac_mask) | (bexp != 0 ? hidden_bit : 0);
    const int q = bexp - (bexp != 0);
    const __int128 neg = -static_cast<__int128>(bits >> 63);
    const __int128 t = static_cast<__int128>(mant) << (q & 31);
    bucket_[static_cast<unsigned>(q >> 5)] += (t ^ neg) - neg;
    if (terms_ - flushed_ >= flush_every) [[unlikely]] flush();
  }

  // Adds the n terms term(0), .., term(n-1) exactly: the fast form for long sums. Terms within
  // 2^40 of the largest one so far are summed in a fixed-point register window; the others
  // take the path of add(double).
  template <class F>
  void add_n(std::int64_t n, F&& term) {
    constexpr std::int64_t chunk = std::int64_t(1) << 30;  // window terms below 2^93 each
    for (std::int64_t lo = 0; lo < n; lo += chunk) {
      const std::int64_t hi = n - lo < chunk ? n : lo + chunk;
      // The window sum in two 64-bit words (two's complement), which stay in registers.
      std::uint64_t acc_lo = 0, acc_hi = 0;
      int base = -static_cast<int>(window_bits) - 1;  // lowest bit of the window; below every term
      std::int64_t i = lo;
      for (;;) {
        // The common case, kept to a tight loop: a finite term inside the window.
        std::uint64_t bits = 0;
        int q = 0;
        for (; i < hi; ++i) {
          bits = std::bit_cast<std::uint64_t>(term(i));
          const int bexp = static_cast<int>((bits >> 52) & 0x7ff);
          q = bexp - 1;
          const unsigned d = static_cast<unsigned>(q - base);
          // Zeros, subnormals and non-finite values leave the loop too.
          if (d >= window_bits || static_cast<unsigned>(q) >= 0x7fe) [[unlikely]] break;
          const std::uint64_t mant = (bits & frac_mask) | hidden_bit;
          // mant * 2^d in two words; a negative term adds its complement plus one.
          const std::uint64_t s = bits >> 63, m = 0 - s;
          const std::uint64_t tl = (mant << d) ^ m, th = ((mant >> 1) >> (63 - d)) ^ m;
          const std::uint64_t l1 = acc_lo + tl, l2 = l1 + s;
          acc_hi += th + (l1 < tl) + (l2 < s);
          acc_lo = l2;
        }
        if (i == hi) break;
        const int bexp = static_cast<int>((bits >> 52) & 0x7ff);
        q = bexp - (bexp != 0);
        if (q > base && bexp != 0x7ff && bexp != 0) {
          // A larger term: the window moves up to it (never below bit 0).
          add_window(window_value(acc_lo, acc_hi), base);
          base = q >= static_cast<int>(window_bits) ? q - static_cast<int>(window_bits - 1) : 0;
          const std::uint64_t mant = (bits & frac_mask) | (bexp != 0 ? hidden_bit : 0);
          const __int128 neg = -static_cast<__int128>(bits >> 63);
          const __int128 t = ((static_cast<__int128>(mant) << (q - base)) ^ neg) - neg;
          acc_lo = static_cast<std::uint64_t>(t);
          acc_hi = static_cast<std::uint64_t>(t >> 64);
        } else {
          add(std::bit_cast<double>(bits));  // below the window, zero, subnormal or not finite
          --terms_;
        }
        ++i;
      }
      add_window(window_value(acc_lo, acc_hi), base);
    }
    terms_ += n;
  }

  // Adds every term of another accumulator exactly.
  void add(const ReproSum& o);

  void clear() { *this = ReproSum(); }

  // The exact sum of this accumulator's terms rounded once (no communication).
  double local_value() const;

  // The words this accumulator contributes to the all-reduce (normalised digits and counts).
  void export_words(std::int64_t* w) const;
  // The correctly rounded value of summed words.
  static double value_of_words(const std::int64_t* w);

 private:
  static constexpr std::uint64_t sign_bit = 0x8000000000000000ull;
  static constexpr std::uint64_t frac_mask = (1ull << 52) - 1;
  static constexpr std::uint64_t hidden_bit = 1ull << 52;
  // A bucket holds terms below 2^85 each: 2^40 of them keep it far from overflow.
  static constexpr std::int64_t flush_every = std::int64_t(1) << 40;
  static constexpr int n_buckets = 64;

  static constexpr unsigned window_bits = 40;

  void add_special(std::uint64_t bits);
  static __int128 window_value(std::uint64_t lo, std::uint64_t hi) {
    return static_cast<__int128>((static_cast<unsigned __int128>(hi) << 64) | lo);
  }
  // Adds v * 2^pos (in units of 2^-1074) to the digits.
  void add_window(__int128 v, int pos);
  void flush();  // moves the buckets into the digits

  std::array<__int128, n_buckets> bucket_{};
  std::array<std::int64_t, n_digits> digit_{};
  std::int64_t terms_ = 0, flushed_ = 0;
  std::int64_t window_adds_ = 0;  // add_window calls since the digits were last normalised
  std::int64_t nan_ = 0, pinf_ = 0, ninf_ = 0, negzero_ = 0;
};

// Sums each of the k accumulators over all processes of par.comm with one all-reduce and
// writes the k correctly rounded results to out (out.size() >= sums.size()). Collective: every
// process calls it with the same k.
void reproducible_sums(std::span<const ReproSum> sums, std::span<double> out);
// One sum.
double reproducible_sum(const ReproSum& s);
// The same on an explicit communicator.
void reproducible_sums(std::span<const ReproSum> sums, std::span<double> out, MPI_Comm comm);

}  // namespace korvel

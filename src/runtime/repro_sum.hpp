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

  // Adds the n terms term(0), .., term(n-1) exactly: the fast form for long sums. Each normal
  // finite term adds its signed significand to a 64-bit bin of its biased exponent (one integer
  // add, whatever the spread of magnitudes); every 1024 terms the bins that were touched move
  // into the buckets and are cleared. Zeros, subnormals and non-finite terms take the path of
  // add(double).
  template <class F>
  void add_n(std::int64_t n, F&& term) {
    ReproSum* const sums[1] = {this};
    add_n_each<1>(sums, n, [&term](std::int64_t i, double* t) { t[0] = term(i); });
  }

  // The bulk form for K sums taken over the same n indices in one pass: terms(i, t) writes
  // the i-th term of sum k to t[k], which is added exactly to *sums[k] (distinct accumulators).
  // Consecutive adds of terms of one magnitude to one bin would wait on one another: the K
  // sums of an index go to K sets of bins, and a single sum has two sets, one for the even and
  // one for the odd indices.
  template <int K, class F>
  static void add_n_each(ReproSum* const (&sums)[K], std::int64_t n, F&& terms) {
    static_assert(K >= 1 && K <= max_sums_each, "add_n_each: too many sums");
    constexpr int sets = K == 1 ? 2 : 1;  // sets of bins of one sum
    constexpr std::int64_t chunk = 512 * sets;  // 512 significands below 2^53 a bin: below 2^62
    std::int64_t* bins = exponent_bins();
    for (std::int64_t lo = 0; lo < n; lo += chunk) {
      const std::int64_t hi = n - lo < chunk ? n : lo + chunk;
      std::uint64_t groups[K] = {};  // bit g of sum k: one of its bins 32 g .. 32 g + 31 touched
      for (std::int64_t i = lo; i < hi; ++i) {
        double t[K];
        terms(i, t);
        std::int64_t* set = bins + (sets == 2 ? n_bins * (i & 1) : 0);
        for (int k = 0; k < K; ++k, set += sets * n_bins) {
          const std::uint64_t bits = std::bit_cast<std::uint64_t>(t[k]);
          const unsigned bexp = static_cast<unsigned>(bits >> 52) & 0x7ffu;
          if (bexp - 1u >= 0x7feu) [[unlikely]] {
            sums[k]->add(t[k]);
            --sums[k]->terms_;
            continue;
          }
          // A negative term adds its complement plus one.
          const std::uint64_t mant = (bits & frac_mask) | hidden_bit;
          const std::uint64_t neg = 0 - (bits >> 63);
          set[bexp] += static_cast<std::int64_t>((mant ^ neg) - neg);
          groups[k] |= std::uint64_t(1) << (bexp >> 5);
        }
      }
      for (int k = 0; k < K; ++k) {
        ReproSum& s = *sums[k];
        for (int j = 0; j < sets; ++j) s.move_bins(bins + n_bins * (sets * k + j), groups[k]);
        s.terms_ += hi - lo;
        if (s.terms_ - s.flushed_ >= flush_every) [[unlikely]] s.flush();
      }
    }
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
  static constexpr int n_bins = 2048;       // bins of one set, one per biased exponent
  static constexpr int max_sums_each = 4;   // sums of one add_n_each

  void add_special(std::uint64_t bits);
  // The bins of add_n_each (sets of n_bins), kept zero between calls (one array per thread, so
  // an accumulator needs none of its own).
  static std::int64_t* exponent_bins() {
    alignas(64) static thread_local std::int64_t bins[n_bins * max_sums_each] = {};
    return bins;
  }
  // Moves the bins of the touched groups into the buckets (bin e, 1 <= e <= 2046, holds
  // significands worth 2^(e - 1075) each) and clears them.
  void move_bins(std::int64_t* bins, std::uint64_t groups) {
    while (groups != 0) {
      const int g = std::countr_zero(groups);
      groups &= groups - 1;
      for (int e = 32 * g; e < 32 * g + 32; ++e) {
        const std::int64_t v = bins[e];
        if (v == 0) continue;
        bins[e] = 0;
        const int q = e - 1;
        bucket_[static_cast<unsigned>(q >> 5)] += static_cast<__int128>(v) * (static_cast<__int128>(1) << (q & 31));
      }
    }
  }
  void flush();  // moves the buckets into the digits

  std::array<__int128, n_buckets> bucket_{};
  std::array<std::int64_t, n_digits> digit_{};
  std::int64_t terms_ = 0, flushed_ = 0;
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

#include "runtime/repro_sum.hpp"

#include <limits>
#include <vector>

#include "runtime/abort.hpp"
#include "state/parallel_state.hpp"

namespace korvel {

namespace {

constexpr int nd = ReproSum::n_digits;
constexpr std::int64_t digit_mask = 0xffffffffll;

// Carries every digit but the last into the next one, leaving digits 0..nd-2 in [0, 2^32)
// and the sign of the whole number in the last digit.
void normalise(std::int64_t* d) {
  for (int j = 0; j < nd - 1; ++j) {
    const std::int64_t carry = d[j] >> 32;  // floor division by 2^32
    d[j] -= carry * (std::int64_t(1) << 32);
    d[j + 1] += carry;
  }
}

// Highest set bit of a nonzero normalised magnitude, as a bit position of N.
int top_bit(const std::int64_t* d) {
  for (int j = nd - 1; j >= 0; --j)
    if (d[j] != 0) return 32 * j + 63 - std::countl_zero(static_cast<std::uint64_t>(d[j]));
  return -1;
}

bool bit_at(const std::int64_t* d, int p) {
  return p >= 0 && ((static_cast<std::uint64_t>(d[p >> 5]) >> (p & 31)) & 1u) != 0;
}

// True when any bit of N below position p is set.
bool any_below(const std::int64_t* d, int p) {
  if (p <= 0) return false;
  const int j = p >> 5;
  for (int i = 0; i < j; ++i)
    if (d[i] != 0) return true;
  const std::uint64_t low = (std::uint64_t(1) << (p & 31)) - 1;
  return (static_cast<std::uint64_t>(d[j]) & low) != 0;
}

// The bits p..p+52 of N as an integer (p >= 0).
std::uint64_t bits_from(const std::int64_t* d, int p) {
  std::uint64_t m = 0;
  for (int b = 52; b >= 0; --b) m = (m << 1) | (bit_at(d, p + b) ? 1u : 0u);
  return m;
}

// Rounds the non-negative normalised integer N to the nearest double of N * 2^-1074.
double round_magnitude(const std::int64_t* d) {
  const int t = top_bit(d);
  if (t < 0) return 0.0;
  if (t <= 52) {
    // Below 2^53 * 2^-1074 every value is a double whose bit pattern is N itself.
    const std::uint64_t n = static_cast<std::uint64_t>(d[0]) | (static_cast<std::uint64_t>(d[1]) << 32);
    return std::bit_cast<double>(n);
  }
  const int lsb = t - 52;  // position of the last kept bit
  std::uint64_t m = bits_from(d, lsb);
  const bool half = bit_at(d, lsb - 1);
  const bool sticky = any_below(d, lsb - 1);
  if (half && (sticky || (m & 1u) != 0)) ++m;
  int e = lsb + 1;  // biased exponent of m * 2^(lsb - 1074) with m in [2^52, 2^53)
  if (m == (std::uint64_t(1) << 53)) {
    m >>= 1;
    ++e;
  }
  if (e >= 0x7ff) return std::numeric_limits<double>::infinity();
  return std::bit_cast<double>((static_cast<std::uint64_t>(e) << 52) | (m & ((std::uint64_t(1) << 52) - 1)));
}

}  // namespace

void ReproSum::add_special(std::uint64_t bits) {
  if ((bits & frac_mask) != 0)
    ++nan_;
  else if ((bits >> 63) != 0)
    ++ninf_;
  else
    ++pinf_;
}

void ReproSum::flush() {
  for (int b = 0; b < n_buckets; ++b) {
    __int128 v = bucket_[b];
    if (v == 0) continue;
    // Three unsigned 32-bit chunks, then the signed rest.
    for (int c = 0; c < 3; ++c) {
      digit_[b + c] += static_cast<std::int64_t>(v & digit_mask);
      v >>= 32;
    }
    digit_[b + 3] += static_cast<std::int64_t>(v);
    bucket_[b] = 0;
  }
  normalise(digit_.data());
  flushed_ = terms_;
}

void ReproSum::add(const ReproSum& o) {
  std::int64_t w[n_words];
  o.export_words(w);
  flush();
  for (int j = 0; j < nd; ++j) digit_[j] += w[j];
  normalise(digit_.data());
  nan_ += o.nan_;
  pinf_ += o.pinf_;
  ninf_ += o.ninf_;
  terms_ += o.terms_;
  negzero_ += o.negzero_;
  flushed_ = terms_;
}

void ReproSum::export_words(std::int64_t* w) const {
  ReproSum c = *this;
  c.flush();
  for (int j = 0; j < nd; ++j) w[j] = c.digit_[j];
  w[nd] = nan_;
  w[nd + 1] = pinf_;
  w[nd + 2] = ninf_;
  w[nd + 3] = terms_;
  w[nd + 4] = negzero_;
}

double ReproSum::value_of_words(const std::int64_t* w) {
  const std::int64_t nan = w[nd], pinf = w[nd + 1], ninf = w[nd + 2];
  if (nan > 0 || (pinf > 0 && ninf > 0)) return std::numeric_limits<double>::quiet_NaN();
  if (pinf > 0) return std::numeric_limits<double>::infinity();
  if (ninf > 0) return -std::numeric_limits<double>::infinity();
  std::int64_t d[nd];
  for (int j = 0; j < nd; ++j) d[j] = w[j];
  normalise(d);
  const bool negative = d[nd - 1] < 0;
  if (negative) {
    for (int j = 0; j < nd; ++j) d[j] = -d[j];
    normalise(d);
  }
  const double v = round_magnitude(d);
  if (v == 0.0) {
    const std::int64_t terms = w[nd + 3], negzero = w[nd + 4];
    return terms > 0 && negzero == terms ? -0.0 : 0.0;
  }
  return negative ? -v : v;
}

double ReproSum::local_value() const {
  std::int64_t w[n_words];
  export_words(w);
  return value_of_words(w);
}

void reproducible_sums(std::span<const ReproSum> sums, std::span<double> out, MPI_Comm comm) {
  const std::size_t k = sums.size();
  if (k == 0) return;
  // The words of the accumulators and of their total, kept between calls (a sum is taken many
  // times a step).
  static thread_local std::vector<std::int64_t> words, total;
  if (words.size() < k * ReproSum::n_words)
    alloc_or_abort("reproducible_sums: ", "word buffers", [&] {
      words.resize(k * ReproSum::n_words);
      total.resize(words.size());
    });
  for (std::size_t i = 0; i < k; ++i) sums[i].export_words(words.data() + i * ReproSum::n_words);
  int np = 1;
  if (comm != MPI_COMM_NULL) mpi_check(MPI_Comm_size(comm, &np), "reproducible_sums: comm_size");
  const std::int64_t* src = words.data();
  if (np > 1) {
    mpi_check(MPI_Allreduce(words.data(), total.data(), static_cast<int>(k * ReproSum::n_words), MPI_INT64_T,
                            MPI_SUM, comm),
              "reproducible_sums: allreduce");
    src = total.data();
  }
  for (std::size_t i = 0; i < k; ++i) out[i] = ReproSum::value_of_words(src + i * ReproSum::n_words);
}

void reproducible_sums(std::span<const ReproSum> sums, std::span<double> out) {
  reproducible_sums(sums, out, par.comm);
}

double reproducible_sum(const ReproSum& s) {
  double v = 0.0;
  reproducible_sums(std::span<const ReproSum>(&s, 1), std::span<double>(&v, 1));
  return v;
}

}  // namespace korvel

// SHA-1 throughput of both paths beside OpenSSL's libcrypto in the same
// program. OpenSSL picks its code at load time from OPENSSL_ia32cap: run
// bench/sha1_compare.sh to get its SHA-extension and integer-only figures.
#include <openssl/sha.h>

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/gadget/cpu_features.h"
#include "base/gadget/sha1.h"

namespace {

std::vector<unsigned char> message(size_t size) {
  std::vector<unsigned char> m(size);
  for (size_t i = 0; i < size; ++i) m[i] = static_cast<unsigned char>(i * 131 + 7);
  return m;
}

template <int (*Init)(crypto::SHA1Context*), int (*Update)(crypto::SHA1Context*, const void*, int),
          int (*Final)(crypto::SHA1Context*, unsigned char*)>
void BM_Ours(benchmark::State& state) {
  const auto m = message(static_cast<size_t>(state.range(0)));
  unsigned char digest[20];
  for (auto _ : state) {
    crypto::SHA1Context context;
    Init(&context);
    Update(&context, m.data(), static_cast<int>(m.size()));
    Final(&context, digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_Portable(benchmark::State& state) {
  BM_Ours<crypto::sha1_portable_init, crypto::sha1_portable_update, crypto::sha1_portable_final>(
      state);
}

void BM_SHANI(benchmark::State& state) {
  if (!is_shani_available()) {
    state.SkipWithError("no SHA extensions on this processor");
    return;
  }
  BM_Ours<crypto::sha1_shani_init, crypto::sha1_shani_update, crypto::sha1_shani_final>(state);
}

void BM_OpenSSL(benchmark::State& state) {
  const auto m = message(static_cast<size_t>(state.range(0)));
  unsigned char digest[20];
  for (auto _ : state) {
    SHA_CTX context;
    SHA1_Init(&context);
    SHA1_Update(&context, m.data(), m.size());
    SHA1_Final(digest, &context);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

}  // namespace

BENCHMARK(BM_Portable)->Arg(64)->Arg(1 << 20);
BENCHMARK(BM_SHANI)->Arg(64)->Arg(1 << 20);
BENCHMARK(BM_OpenSSL)->Arg(64)->Arg(1 << 20);

BENCHMARK_MAIN();

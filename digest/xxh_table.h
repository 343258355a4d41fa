// Process-wide tables of xxHash entry points and the choice of the XXH3 build by processor.
#pragma once

#include <cstddef>
#include <xxhash.h>

// The five entry points through which a digest object reaches one xxHash family. ResetArgs are the
// reset's arguments after the state (XXH64 takes its seed there, XXH3 nothing).
template <typename State, typename Hash, typename... ResetArgs>
struct XxhFuncTable {
  State* (*create)();
  XXH_errorcode (*reset)(State*, ResetArgs...);
  XXH_errorcode (*update)(State*, const void*, size_t);
  Hash (*digest)(const State*);
  XXH_errorcode (*free)(State*);
};

using Xxh3FuncTable = XxhFuncTable<XXH3_state_t, XXH128_hash_t>;
using Xxh64FuncTable = XxhFuncTable<XXH64_state_t, XXH64_hash_t, XXH64_hash_t>;

// One compiled copy of the XXH3-128 streaming code; the state layout is the same in every copy.
struct Xxh3Build {
  XXH_errorcode (*reset)(XXH3_state_t*);
  XXH_errorcode (*update)(XXH3_state_t*, const void*, size_t);
  XXH128_hash_t (*digest)(const XXH3_state_t*);
};

enum VectorLevel { kVectorScalar = 0, kVectorSse2 = 1, kVectorAvx2 = 2, kVectorAvx512 = 3 };

// The widest vector level the processor offers and the system saves; computed once, then cached.
int CpuVectorLevel();

// The build of the XXH3 code for a level, falling back to the widest build compiled into this
// program that does not exceed it. Never null: the scalar build is always there.
const Xxh3Build* Xxh3BuildFor(int level);

// The tables, filled on first use under thread-safe one-time initialisation.
const Xxh3FuncTable& Xxh3Table();
const Xxh64FuncTable& Xxh64Table();

// The same tables, writable, for tests that put wrappers around the entries for a while to see
// which of them a digest object calls (and with which state). Nothing else writes them.
Xxh3FuncTable& Xxh3TableForTest();
Xxh64FuncTable& Xxh64TableForTest();

// A run set up as the tool sets it up (hashers, ordered output, walk output), for the tests of the
// walk, the driver and the check.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "app/jobs/ordered_run.h"
#include "app/read/file_hasher.h"
#include "app/walk/walk.h"

struct TestRun {
  // workers 0: files are hashed one at a time on the calling thread, as --jobs=1 does.
  explicit TestRun(int workers = 0) {
    for (int k = 0; k < (workers > 0 ? workers : 1); ++k) {
      hashers.push_back(std::make_unique<TFileHasher>());
      EXPECT_EQ(hashers.back()->SetUp(HashType::XXH3, false, 0, 0), SetUpError::kNone);
    }
    EXPECT_TRUE(run.Start(workers));
    out.run = &run;
    out.hash = HashWith(hashers);
  }
  TFileHasher& hasher() { return *hashers[0]; }

  Hashers hashers;  // outlives the run's threads, which are joined first
  TOrderedRun run;
  WalkOutput out;
};

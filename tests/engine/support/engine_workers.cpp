// The engine tests run with the engine's workers, as the program does.
#include <gtest/gtest.h>

#include <memory>

#include "engine/workers.hpp"

namespace {

class EngineWorkers : public ::testing::Environment {
 public:
  void SetUp() override { workers_ = std::make_unique<fennow::engine::Workers>(); }
  void TearDown() override { workers_.reset(); }

 private:
  std::unique_ptr<fennow::engine::Workers> workers_;
};

// GoogleTest owns registered environments.
[[maybe_unused]] ::testing::Environment* const kEngineWorkers = ::testing::AddGlobalTestEnvironment(new EngineWorkers);

}  // namespace

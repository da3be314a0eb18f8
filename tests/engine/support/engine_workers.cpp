// The engine tests run with the engine's workers, as the program does.
#include <gtest/gtest.h>

#include <memory>

#include "engine/workers.hpp"

namespace {

// Bound to the main thread, where the tests run.
class EngineWorkers : public ::testing::Environment {
 public:
  void SetUp() override {
    workers_ = std::make_unique<fennow::engine::Workers>();
    on_ = std::make_unique<fennow::engine::UsingWorkers>(*workers_);
  }
  void TearDown() override {
    on_.reset();
    workers_.reset();
  }

 private:
  std::unique_ptr<fennow::engine::Workers> workers_;
  std::unique_ptr<fennow::engine::UsingWorkers> on_;
};

// GoogleTest owns registered environments.
[[maybe_unused]] ::testing::Environment* const kEngineWorkers = ::testing::AddGlobalTestEnvironment(new EngineWorkers);

}  // namespace

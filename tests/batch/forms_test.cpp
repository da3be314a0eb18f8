#include "batch/forms.hpp"

#include <gtest/gtest.h>

namespace fennow::batch {
namespace {

TEST(Forms, ReadsOptionsObject) {
  const Json args = Json::parse(R"({"options":{"format":"jpeg","quality":82,"resize":{"mode":"none"},"metadata":"keepAll","background":"#ffffff"}})");
  Result<ProcessOptions> options = read_process_options("process_images", args);
  ASSERT_TRUE(options) << options.error().message;
}

}  // namespace
}  // namespace fennow::batch

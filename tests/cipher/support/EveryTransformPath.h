#pragma once
// A test fixture whose tests run once for each transform path the processor can take, with
// that path forced for the whole process while it runs:
//   class MyTest : public EveryTransformPath {};
//   INSTANTIATE_TEST_SUITE_P(Paths, MyTest, ::testing::ValuesIn(AvailableTransformPaths()),
//                            TransformPathName);

#include <gtest/gtest.h>

#include <string>

#include "BlockTransform.h"

namespace tresolin::testing {

class EveryTransformPath : public ::testing::TestWithParam<TransformPath> {
protected:
    void SetUp() override {
        previous_ = ActiveTransformPath();
        ForceTransformPath(GetParam());
    }
    void TearDown() override { ForceTransformPath(previous_); }

private:
    TransformPath previous_{};
};

inline std::string TransformPathName(const ::testing::TestParamInfo<TransformPath>& info) {
    return info.param == TransformPath::Avx2 ? "Avx2" : "Portable";
}

}  // namespace tresolin::testing

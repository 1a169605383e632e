#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "support/EncodedMedia.h"
#include "support/TempDir.h"

namespace audiodec::test {

enum class Encoder { Lame, Oggenc };

// A suite whose media an external encoder makes once for all its tests; without the encoder
// every test skips and says which one is missing. `Derived::Make(TempDir&, Files&)` makes them.
template <class Derived, Encoder kEncoder, class Files = std::map<std::string, std::string>>
class MediaSuite : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!(kEncoder == Encoder::Lame ? HaveLame() : HaveOggenc())) {
            return;
        }
        dir_ = std::make_unique<TempDir>();
        Derived::Make(*dir_, files_);
    }
    static void TearDownTestSuite() {
        files_.clear();
        dir_.reset();
    }
    void SetUp() override {
        if (!dir_) {
            GTEST_SKIP() << (kEncoder == Encoder::Lame ? "lame" : "oggenc (vorbis-tools)")
                         << " is not installed";
        }
    }

    static inline std::unique_ptr<TempDir> dir_;
    static inline Files files_;
};

}  // namespace audiodec::test

// The whole-file loaders against the installed driver: what ends up in the
// image for files of every size around the 65,535-byte limit of an image
// (a sequence image holds the whole file, however long), the cases that
// give no image, the hand-over of a bank to the driver, and the read source
// the driver is left with.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "driver/binding/driver_api.h"
#include "player/player_data.h"
#include "tests/support/dos_program.h"
#include "tests/support/far_memory.h"

namespace {

std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char((i * 11 + (i >> 9) * 5 + 3) & 0xFF);
  return s;
}

// Sits in front of the driver on int 63h and notes every request it passes on.
struct RequestSpy {
  FarAddr driver;
  std::vector<Regs> requests;
  std::vector<uint8_t> functions() const {
    std::vector<uint8_t> f;
    for (const Regs& r : requests) f.push_back(reg_hi(r.ax));
    return f;
  }
};
RequestSpy g_spy;

void spy_handler(Regs& r) {
  g_spy.requests.push_back(r);
  call_interrupt_handler(g_spy.driver, r);
}

using Loader = FarAddr (*)(FarAddr);

class Loaders : public ::testing::Test {
 protected:
  void SetUp() override {
    g_spy = RequestSpy{};
    dos_.load("");
  }

  // Runs `body` as the program's main line with the driver installed and the
  // spy in front of it.
  void with_driver(const std::function<void()>& body) {
    auto status = dos_.program().call([&] {
      drv_install();
      g_spy.driver = vector_get(DRIVER_INT);
      vector_set(DRIVER_INT, routine_address(&spy_handler));
      body();
      vector_set(DRIVER_INT, g_spy.driver);
      drv_remove();
    });
    ASSERT_FALSE(status.has_value()) << "the program ended";
  }

  static FarAddr text(const std::string& s) {
    FarAddr block = rt_farmalloc(uint32_t(s.size() + 1));
    EXPECT_FALSE(far_is_null(block));
    test_support::poke(block, s + '\0');
    return block;
  }
  static std::string bytes(FarAddr a, size_t n) { return test_support::peek(a, n); }

  test_support::DosProgram dos_;
};

class ImageSizes : public Loaders, public ::testing::WithParamInterface<uint32_t> {};

// load_file_image holds the first 65,535 bytes at most, read in one request
// of that size; load_sequence_image the whole file, in one request when it
// is at most that long, else in requests of 32 KiB, each at the block's next
// byte with its offset below 16 (the block at segment:0).
TEST_P(ImageSizes, AFileImageHoldsTheFirstBytesUpToTheLimitAndASequenceImageTheWholeFile) {
  const uint32_t file_bytes = GetParam();
  const std::string data = pattern(file_bytes);
  dos_.write_file("SOUND.DAT", data);
  for (bool whole : {false, true}) {
    SCOPED_TRACE(whole ? "load_sequence_image" : "load_file_image");
    const uint32_t image_bytes = whole ? file_bytes : std::min<uint32_t>(file_bytes, 65535);
    std::vector<uint32_t> reads;  // linear address, count
    if (image_bytes <= 65535) {
      reads = {0, image_bytes};
    } else {
      for (uint32_t at = 0; at < image_bytes; at += 0x8000) reads.insert(reads.end(), {at, std::min(image_bytes - at, 0x8000u)});
    }
    with_driver([&] {
      FarAddr image = (whole ? &load_sequence_image : &load_file_image)(text("C:SOUND.DAT"));
      ASSERT_FALSE(far_is_null(image));
      EXPECT_EQ(image.off, 0);
      EXPECT_TRUE(bytes(image, image_bytes) == data.substr(0, image_bytes));
      ASSERT_EQ(g_spy.requests.size(), 1 + reads.size() / 2);
      EXPECT_EQ(reg_hi(g_spy.requests[0].ax), 23);
      for (size_t i = 0; i < reads.size() / 2; ++i) {
        const Regs& read = g_spy.requests[1 + i];
        SCOPED_TRACE(i);
        EXPECT_EQ(reg_hi(read.ax), 24);
        EXPECT_EQ(read.bx, reads[2 * i + 1]);
        EXPECT_EQ(read.dx, uint16_t(image.seg + (reads[2 * i] >> 4)));
        EXPECT_EQ(read.di, reads[2 * i] & 15);
      }
      rt_farfree(image);
      g_spy.requests.clear();
    });
  }
}

INSTANTIATE_TEST_SUITE_P(AroundTheLimit, ImageSizes, ::testing::Values(1u, 4000u, 65535u, 65536u, 70000u, 200001u),
                         [](const auto& info) { return "bytes_" + std::to_string(info.param); });

// A sequence image that free memory does not hold gives null, and nothing
// is read.
TEST_F(Loaders, NoSequenceImageLargerThanFreeMemory) {
  dos_.write_file("HUGE.MID", pattern(700000));
  with_driver([&] {
    EXPECT_TRUE(far_is_null(load_sequence_image(text("C:HUGE.MID"))));
    EXPECT_EQ(g_spy.functions(), (std::vector<uint8_t>{23}));
  });
}

TEST_F(Loaders, NoImageForAnEmptyMissingOrWildcardName) {
  dos_.write_file("EMPTY.DAT", "");
  dos_.write_file("FULL.DAT", "contents");
  with_driver([&] {
    for (const char* name : {"C:EMPTY.DAT", "C:MISSING.DAT", "C:*.DAT", "C:FULL.?AT"}) {
      SCOPED_TRACE(name);
      EXPECT_TRUE(far_is_null(load_file_image(text(name))));
      EXPECT_TRUE(far_is_null(load_sequence_image(text(name))));
      EXPECT_EQ(load_bank_file(text(name)), -1);
    }
    for (uint8_t fn : g_spy.functions()) EXPECT_EQ(fn, 23) << "nothing is read or handed over";
  });
}

TEST_F(Loaders, NoImageWhenFarMemoryRunsOut) {
  dos_.write_file("SMALL.DAT", "sixteen bytes!!!");
  with_driver([&] {
    FarAddr name = text("C:SMALL.DAT");
    std::vector<FarAddr> taken;
    for (uint32_t chunk : {65536u, 4096u, 16u})
      for (FarAddr b; !far_is_null(b = rt_farmalloc(chunk));) taken.push_back(b);
    EXPECT_TRUE(far_is_null(load_file_image(name)));
    EXPECT_EQ(load_bank_file(name), -1);
    for (FarAddr b : taken) rt_farfree(b);
    FarAddr image = load_file_image(name);
    ASSERT_FALSE(far_is_null(image)) << "memory given back is used again";
    EXPECT_EQ(bytes(image, 16), "sixteen bytes!!!");
  });
}

// Function 57 reads all 128 records: a file shorter than a whole IBK (3,204
// bytes: magic, 128 records of 16, 128 names of 9) is refused after its size
// is known, so nothing past its end is taken for instruments; a file that
// long is handed over whatever it holds, and released at once.
TEST_F(Loaders, ABankAsLongAsAWholeIbkIsHandedOverWhateverItHoldsAndAShorterOneIsRefused) {
  struct Case {
    size_t bytes;
    bool handed_over;
  };
  for (const Case& c : {Case{31, false}, Case{2052, false}, Case{3203, false}, Case{3204, true}, Case{5000, true}}) {
    SCOPED_TRACE(c.bytes);
    const std::string junk = pattern(c.bytes);
    dos_.write_file("JUNK.IBK", junk);
    g_spy = RequestSpy{};
    with_driver([&] {
      EXPECT_EQ(load_bank_file(text("C:JUNK.IBK")), c.handed_over ? 0 : -1);
      if (!c.handed_over) {
        EXPECT_EQ(g_spy.functions(), (std::vector<uint8_t>{23})) << "sized, never read nor handed over";
        return;
      }
      ASSERT_EQ(g_spy.functions(), (std::vector<uint8_t>{23, 24, 57}));
      const Regs& read = g_spy.requests[1];
      const Regs& bank = g_spy.requests[2];
      EXPECT_EQ(read.bx, junk.size());
      EXPECT_EQ(bank.dx, read.dx) << "fn 57 gets the image that fn 24 filled";
      EXPECT_EQ(bank.di, read.di);
      EXPECT_TRUE(bytes(FarAddr{bank.di, bank.dx}, junk.size()) == junk);
      FarAddr again = rt_farmalloc(uint32_t(junk.size()));
      EXPECT_EQ(again.seg, bank.dx) << "the image was released at once";
    });
  }
}

TEST_F(Loaders, TheLoadedFileStaysTheDriversReadSource) {
  const std::string data = pattern(70000);
  dos_.write_file("LONG.DAT", data);
  dos_.write_file("OTHER.DAT", "other");
  with_driver([&] {
    FarAddr image = load_file_image(text("C:LONG.DAT"));
    ASSERT_FALSE(far_is_null(image));
    FarAddr rest = rt_farmalloc(8000);
    EXPECT_EQ(driver_request(24, 0, 8000, rest.seg, rest.off), 70000 - 65535) << "the rest of the same file";
    EXPECT_TRUE(bytes(rest, 70000 - 65535) == data.substr(65535));
    EXPECT_EQ(driver_request(24, 0, 8000, rest.seg, rest.off), 0);
    // The next open replaces it.
    FarAddr other = load_file_image(text("C:OTHER.DAT"));
    ASSERT_FALSE(far_is_null(other));
    EXPECT_EQ(bytes(other, 5), "other");
    EXPECT_EQ(bytes(image, 16), data.substr(0, 16)) << "an image is the caller's until it releases it";
  });
}

}  // namespace

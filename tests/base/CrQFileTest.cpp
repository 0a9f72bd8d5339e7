/*
 * Checks a buffered binary file stream from both sides: through its own results and through the
 * file it leaves on disk. Each test works in a temporary directory of its own, usually writing
 * with one stream, flushing and closing it, then reading with a second. The buffer's refill and
 * spill points are made visible by the file size and the system file position after each call.
 * Sizes therefore cluster around 12,000 bytes, the buffer limit. Reads report missing data through
 * a flag that stays set, whereas failures to open or write throw.
 */
#include "engine/base/CrQFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/CrMUtils.h"

namespace {

using Bytes = std::vector<uint8_t>;

class CrQFileTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X's in place, so it needs a writable string, and the directory's name
    // is known only after the call.
    std::string templ = (std::filesystem::temp_directory_path() / "crqfile-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string PathOf(const std::string& name) const { return (dir_ / name).string(); }

  std::string MakeFile(const std::string& name, const Bytes& bytes) const {
    const std::string path = PathOf(name);
    // The stream closes when the function returns, so the bytes are in the file before the caller
    // opens it.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  static Bytes Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // Asks the system, so bytes still waiting in a CrQFile buffer do not count. A missing file gives
  // -1, which differs from an empty one.
  static off_t SizeOnDisk(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 ? info.st_size : -1;
  }

  // Bytes whose value depends on their position, so that a misplaced block shows.
  static Bytes Pattern(size_t n, size_t start = 0) {
    // The quotient keeps the pattern from repeating every 256 bytes: byte 0 is 0, but byte 256 is
    // 1792 + 1, which is 1 modulo 256. The start lets consecutive blocks continue one pattern.
    Bytes bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>((start + i) * 7 + (start + i) / 251);
    return bytes;
  }

  std::filesystem::path dir_;
};

TEST_F(CrQFileTest, Int32FollowsTheByteOrderFlag) {
  struct Case {
    uint32_t value;
    bool swapped;
    std::array<uint8_t, 4> bytes;
  };
  // Without the flag the order is plain big-endian. With it only the outer two bytes change
  // places: 01 02 03 04 becomes 04 02 03 01, not the full reversal 04 03 02 01. 0x00A0B000 has
  // equal outer bytes and so looks the same either way.
  const Case cases[] = {
      {0x01020304, false, {0x01, 0x02, 0x03, 0x04}}, {0x01020304, true, {0x04, 0x02, 0x03, 0x01}},
      {0xFFFFFFFE, false, {0xFF, 0xFF, 0xFF, 0xFE}}, {0xFFFFFFFE, true, {0xFE, 0xFF, 0xFF, 0xFF}},
      {0x80000001, true, {0x01, 0x00, 0x00, 0x80}},  {0x00A0B000, true, {0x00, 0xA0, 0xB0, 0x00}},
  };
  for (const Case& c : cases) {
    const std::string path = PathOf("int.bin");
    {
      CrQFile out(path.c_str(), kCrFileCreateWrite);
      // The order is not recorded in the file, so writer and reader must be given the same flag
      // before their first integer.
      out.swapMiddle = c.swapped ? 1 : 0;
      uint32_t value = c.value;
      out.WriteInt32BE(&value);
      EXPECT_EQ(value, c.value) << "the caller's value must stay unchanged";
      // Needed before the file is read back, since destroying the stream does not write out the
      // waiting bytes.
      out.FlushAndClose();
    }
    const Bytes written = Contents(path);
    EXPECT_EQ(written, Bytes(c.bytes.begin(), c.bytes.end())) << std::hex << c.value << " " << c.swapped;

    CrQFile in(path.c_str(), kCrFileRead);
    in.swapMiddle = c.swapped ? 1 : 0;
    int32_t back = 0;
    in.ReadInt32BE(&back);
    EXPECT_EQ(static_cast<uint32_t>(back), c.value) << std::hex << c.value << " " << c.swapped;
    EXPECT_FALSE(in.HadShortRead());
  }
}

TEST_F(CrQFileTest, DoublesAndMatricesAreBigEndianWhateverTheFlag) {
  struct Case {
    double value;
    std::array<uint8_t, 8> bytes;
  };
  // The expected bytes are the IEEE 754 bit patterns with the most significant byte first.
  const Case cases[] = {
      {1.0, {0x3F, 0xF0, 0, 0, 0, 0, 0, 0}},
      {-2.5, {0xC0, 0x04, 0, 0, 0, 0, 0, 0}},
      {0.1, {0x3F, 0xB9, 0x99, 0x99, 0x99, 0x99, 0x99, 0x9A}},
  };
  for (uint8_t flag : {0, 1}) {
    for (const Case& c : cases) {
      const std::string path = PathOf("double.bin");
      {
        CrQFile out(path.c_str(), kCrFileCreateWrite);
        out.swapMiddle = flag;
        out.WriteF64BE(&c.value);
        out.FlushAndClose();
      }
      EXPECT_EQ(Contents(path), Bytes(c.bytes.begin(), c.bytes.end())) << c.value << " flag " << int(flag);
      CrQFile in(path.c_str(), kCrFileRead);
      in.swapMiddle = flag;
      double back = 0;
      in.ReadF64BE(&back);
      EXPECT_EQ(back, c.value);
    }

    CrMatrix matrix;
    for (int i = 0; i < 16; ++i) matrix.m[i] = i + 0.5;
    matrix.flag = 1;
    const std::string path = PathOf("matrix.bin");
    {
      CrQFile out(path.c_str(), kCrFileCreateWrite);
      out.swapMiddle = flag;
      out.WriteMatrixBE(&matrix);
      out.FlushAndClose();
    }
    const Bytes written = Contents(path);
    ASSERT_EQ(written.size(), 128u);
    for (int i = 0; i < 16; ++i) {
      uint64_t bits = 0;
      // Builds the value by shifting, first byte highest, so the check does not depend on the byte
      // order of the machine or on the reader under test.
      for (int k = 0; k < 8; ++k) bits = bits << 8 | written[8 * i + k];
      double element;
      std::memcpy(&element, &bits, sizeof element);
      EXPECT_EQ(element, i + 0.5) << "element " << i;
    }
    CrQFile in(path.c_str(), kCrFileRead);
    in.swapMiddle = flag;
    CrMatrix back;
    // Differs from the 1 that was written, so a reader that touched the flag would be noticed.
    back.flag = 7;
    in.ReadMatrixBE(&back);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(back.m[i], i + 0.5);
    EXPECT_EQ(back.flag, 7) << "the flag byte is not stored";
  }
}

// The write buffer spills when the waiting bytes and the new ones reach 12,000; requests
// of 12,000 or more then go straight to the file. The file's size after each call shows
// what reached it.
TEST_F(CrQFileTest, WritesSpillAtTheBufferLimit) {
  struct Case {
    std::vector<uint32_t> writes;
    std::vector<off_t> sizeAfter;
  };
  // In the first case 10,000 bytes wait after two writes; the third would make 15,000, so the
  // 10,000 go out and the new 5,000 wait. In the second the 100 waiting bytes must leave before
  // the 20,000, or the file would be out of order. With 11,999 and 1 the sum is exactly 12,000,
  // which already spills, leaving the one new byte behind.
  const Case cases[] = {
      {{5000, 5000, 5000}, {0, 0, 10000}},
      {{100, 20000}, {0, 20100}},
      {{11999, 1}, {0, 11999}},
      {{11999}, {0}},
      {{12000, 3}, {12000, 12000}},
      {{7000, 12000, 4000}, {0, 19000, 19000}},
  };
  for (const Case& c : cases) {
    const std::string path = PathOf("spill.bin");
    Bytes expected;
    {
      CrQFile out(path.c_str(), kCrFileCreateWrite);
      for (size_t i = 0; i < c.writes.size(); ++i) {
        // Starts the pattern at the number of bytes written so far, so the blocks join into one
        // sequence and a swapped or lost block shows in the final comparison.
        const Bytes block = Pattern(c.writes[i], expected.size());
        out.Write(block.data(), c.writes[i]);
        expected.insert(expected.end(), block.begin(), block.end());
        EXPECT_EQ(SizeOnDisk(path), c.sizeAfter[i]) << "write " << i << " of case " << c.writes.size();
      }
      out.FlushBuffer();
      EXPECT_EQ(SizeOnDisk(path), static_cast<off_t>(expected.size()));
    }
    EXPECT_EQ(Contents(path), expected);
  }
}

TEST_F(CrQFileTest, DeletingWithoutFlushLosesTheWaitingBytes) {
  const std::string path = PathOf("lost.bin");
  auto out = std::make_unique<CrQFile>(path.c_str(), kCrFileCreateWrite);
  const Bytes block = Pattern(300);
  out->Write(block.data(), 300);
  // Opening created the file, but the 300 bytes were still in the buffer, and the destructor drops
  // them.
  out.reset();
  EXPECT_EQ(SizeOnDisk(path), 0);
}

// A read is served from the buffer only while it ends before the buffer's last byte; a
// read of exactly the rest refills, and a remainder of 12,000 or more bypasses the buffer.
// The file position after each call shows which system reads were made.
TEST_F(CrQFileTest, ReadsRefillAndBypassTheBuffer) {
  struct Case {
    std::vector<int32_t> reads;
    std::vector<uint32_t> positionAfter;
  };
  // In the second case the first read fills 12,000 bytes and takes 100. Of the next 25,000, 11,900
  // come from the buffer and the other 13,100 straight from the file, giving position 25,100; the
  // read of 10 then refills to 37,100. In the last case even a read of zero bytes fills the
  // buffer.
  const Case cases[] = {
      {{100, 11900, 5}, {12000, 24000, 24000}},
      {{100, 25000, 10}, {12000, 25100, 37100}},
      {{12000, 1}, {12000, 24000}},
      {{11999, 1, 11999}, {12000, 24000, 24000}},
      {{3000, 3000, 3000, 3000}, {12000, 12000, 12000, 24000}},
      {{0}, {12000}},
  };
  const Bytes file = Pattern(40000);
  const std::string path = MakeFile("read.bin", file);
  for (const Case& c : cases) {
    CrQFile in(path.c_str(), kCrFileRead);
    size_t at = 0;
    for (size_t i = 0; i < c.reads.size(); ++i) {
      // One guard byte more than is asked for, to catch a read that runs over.
      Bytes got(c.reads[i] + 1, 0xEE);
      EXPECT_EQ(in.Read(got.data(), c.reads[i]), c.reads[i]);
      EXPECT_EQ(Bytes(got.begin(), got.end() - 1), Bytes(file.begin() + at, file.begin() + at + c.reads[i]))
          << "read " << i;
      EXPECT_EQ(got.back(), 0xEE) << "nothing written past the request";
      at += c.reads[i];
      // This is the position of the file itself, which runs ahead of the reader by whatever is
      // still buffered; ReadOffset gives the reader's own place.
      uint32_t position = 0;
      in.GetPosition(&position);
      EXPECT_EQ(position, c.positionAfter[i]) << "read " << i << " of " << c.reads[0];
    }
    EXPECT_FALSE(in.HadShortRead());
  }
}

TEST_F(CrQFileTest, ReadingToTheExactEndIsNotShort) {
  const Bytes file = Pattern(24000);
  const std::string path = MakeFile("exact.bin", file);
  CrQFile in(path.c_str(), kCrFileRead);
  Bytes got(24000);
  // The sixth read ends exactly at the edge of the second buffer, so it triggers a refill that
  // finds nothing left. That empty refill must not count as a short read, because every requested
  // byte was delivered.
  for (size_t at = 0; at < got.size(); at += 4000) in.Read(got.data() + at, 4000);
  EXPECT_EQ(got, file);
  EXPECT_FALSE(in.HadShortRead());
}

TEST_F(CrQFileTest, SkipPassesOverBytesAndReportsTheEnd) {
  // Skips across the buffer and the file's end; the byte read afterwards shows where the
  // reader stands.
  struct Case {
    int64_t first, skip;
    bool whole;
    bool nextFits;
  };
  // Skipping exactly to the end is whole, and only the next read falls short; one that would end
  // five bytes past it is not. The huge count does not fit 32 bits, and a negative one is refused.
  const Case cases[] = {
      {0, 0, true, true},     {0, 1, true, true},      {10, 11990, true, true},  {100, 20000, true, true},
      {0, 29999, true, true}, {0, 30000, true, false}, {5, 30000, false, false}, {0, int64_t{1} << 40, false, false},
      {0, -1, false, false}};
  const Bytes file = Pattern(30000);
  const std::string path = MakeFile("skip.bin", file);
  for (const Case& c : cases) {
    CrQFile in(path.c_str(), kCrFileRead);
    Bytes head(static_cast<size_t>(c.first));
    // Left out for zero, because even an empty read would fill the buffer and the skip is meant to
    // start on an untouched stream.
    if (c.first > 0) in.Read(head.data(), static_cast<int32_t>(c.first));
    EXPECT_EQ(in.Skip(c.skip), c.whole) << c.first << "+" << c.skip;
    EXPECT_EQ(in.HadShortRead(), !c.whole) << c.first << "+" << c.skip;
    uint8_t next = 0;
    in.Read(&next, 1);
    if (c.nextFits) {
      EXPECT_EQ(next, file[static_cast<size_t>(c.first + c.skip)]) << c.first << "+" << c.skip;
    }
    // The flag stays set once raised, so after a failed skip it is expected here whatever the
    // single read delivers.
    EXPECT_EQ(in.HadShortRead(), !c.nextFits) << c.first << "+" << c.skip;
  }
}

TEST_F(CrQFileTest, ReadOffsetCountsWhatTheReaderTookNotWhatTheBufferHolds) {
  // Reads of every size, within the buffer, across its refill and past it straight into
  // the destination, and skips: the offset is always the sum of the bytes taken.
  const Bytes file = Pattern(40000);
  const std::string path = MakeFile("offset.bin", file);
  // The first four steps add up to 12,000 and so end on the buffer's edge. All of them come to
  // 39,011, which leaves enough of the 40,000 bytes for the skip of 100 and one more byte.
  const int32_t steps[] = {0, 1, 4, 11995, 8, 12000, 3, 15000};
  CrQFile in(path.c_str(), kCrFileRead);
  EXPECT_EQ(in.ReadOffset(), 0);
  int64_t taken = 0;
  Bytes block(15000);
  for (int32_t n : steps) {
    in.Read(block.data(), n);
    taken += n;
    EXPECT_EQ(in.ReadOffset(), taken) << n;
  }
  ASSERT_TRUE(in.Skip(100));
  EXPECT_EQ(in.ReadOffset(), taken + 100);
  uint8_t next = 0;
  in.Read(&next, 1);
  EXPECT_EQ(next, file[static_cast<size_t>(taken + 100)]);
  EXPECT_EQ(in.ReadOffset(), taken + 101);
  EXPECT_FALSE(in.HadShortRead());
}

TEST_F(CrQFileTest, TruncatedReadsZeroFillAndStayShort) {
  // One whole integer and half of another. Reading 7 from the first also shows that a new stream
  // starts in the plain byte order.
  const std::string path = MakeFile("short.bin", {0x00, 0x00, 0x00, 0x07, 0xAA, 0xBB});
  CrQFile in(path.c_str(), kCrFileRead);
  int32_t value = -1;
  in.ReadInt32BE(&value);
  EXPECT_EQ(value, 7);
  EXPECT_FALSE(in.HadShortRead());
  in.ReadInt32BE(&value);
  EXPECT_EQ(static_cast<uint32_t>(value), 0xAABB0000u) << "the missing bytes read as zero";
  EXPECT_TRUE(in.HadShortRead());
  // Starts non-zero, so that 0.0 proves the reader wrote the zeros although the file had no byte
  // left.
  double d = -1;
  in.ReadF64BE(&d);
  EXPECT_EQ(d, 0.0);
  EXPECT_TRUE(in.HadShortRead());

  // A large request past the end goes straight to the file and is cut short the same way.
  const Bytes small = Pattern(20);
  const std::string path2 = MakeFile("short2.bin", small);
  CrQFile in2(path2.c_str(), kCrFileRead);
  // The marker lets the count below tell zeros that were written from bytes never touched.
  Bytes got(13000, 0x55);
  EXPECT_EQ(in2.Read(got.data(), 13000), 20);
  EXPECT_EQ(Bytes(got.begin(), got.begin() + 20), small);
  EXPECT_EQ(std::count(got.begin() + 20, got.end(), 0), 13000 - 20);
  EXPECT_TRUE(in2.HadShortRead());

  // A negative count (from a damaged length field) delivers nothing and is reported too.
  CrQFile in3(path2.c_str(), kCrFileRead);
  uint8_t untouched = 0x55;
  EXPECT_EQ(in3.Read(&untouched, -4), 0);
  EXPECT_EQ(untouched, 0x55);
  EXPECT_TRUE(in3.HadShortRead());
}

TEST_F(CrQFileTest, RecordsRoundTripAcrossBufferBoundaries) {
  // Many small typed values and name fields under the swapped order: the typed paths cross
  // the buffer edge at every alignment.
  const std::string path = PathOf("records.bin");
  // The name field has more than 200 bytes, as index 200 is used, so the file exceeds 600,000
  // bytes and passes the buffer edge dozens of times.
  constexpr int kRecords = 3000;
  auto nameOf = [](int i) {
    std::array<char, CrQFile::kNameFieldSize> name{};
    std::snprintf(name.data(), name.size(), "object %d", i);
    name[200] = static_cast<char>(i);  // bytes behind the NUL travel as they stand
    return name;
  };
  {
    CrQFile out(path.c_str(), kCrFileCreateWrite);
    out.swapMiddle = 1;
    for (int i = 0; i < kRecords; ++i) {
      // Negative for the first 13 records and positive from then on, so both signs are covered.
      const int32_t n = i * 7919 - 100000;
      // Thirds have no finite binary form, so most values fill the low bytes of the double too.
      // The reading loop repeats the same expression, which makes exact comparison valid.
      const double d = i / 3.0;
      out.WriteInt32BE(&n);
      out.WriteF64BE(&d);
      const auto name = nameOf(i);
      out.WriteNameField(name.data());
    }
    out.FlushAndClose();
  }
  EXPECT_EQ(SizeOnDisk(path), kRecords * (4 + 8 + CrQFile::kNameFieldSize));
  CrQFile in(path.c_str(), kCrFileRead);
  in.swapMiddle = 1;
  for (int i = 0; i < kRecords; ++i) {
    int32_t n;
    double d;
    std::array<char, CrQFile::kNameFieldSize> name;
    in.ReadInt32BE(&n);
    in.ReadF64BE(&d);
    in.ReadNameField(name.data());
    ASSERT_EQ(n, i * 7919 - 100000) << i;
    ASSERT_EQ(d, i / 3.0) << i;
    // Compares the whole field, including the byte set behind the NUL, which a string comparison
    // would miss.
    ASSERT_EQ(name, nameOf(i)) << i;
  }
  EXPECT_FALSE(in.HadShortRead());
}

TEST_F(CrQFileTest, ReadLineAtSkipsLeadingBlanksAndStopsAtTheLineEnd) {
  struct Case {
    std::string text;
    int32_t offset;
    std::string line;
    int32_t next;
    uint8_t eof;
  };
  const std::string longLine(300, 'a');
  // The returned offset is one past the place where the line stopped, whether by a line end, the
  // file's end or the length limit. In the first case "abc" fills bytes 2 to 4 and the carriage
  // return is byte 5, so the result is 6. "last" stops at offset 4 and gives 5, with the end flag
  // still 0 because text was delivered.
  const Case cases[] = {
      {"  abc\r\nmore", 0, "abc", 6, 0},
      {"  abc\r\nmore", 6, "more", 12, 0},           // the line feed is skipped as a leading blank
      {"  abc\r\nmore", 12, "", 13, 1},              // past the end
      {"\t x\ty z\n", 0, "x\ty z", 8, 0},            // tabs and blanks inside the line stay
      {"\r\nabc", 0, "", 1, 0},                      // a carriage return is not skipped
      {"last", 0, "last", 5, 0},                     // the file's end stops the line
      {longLine, 0, std::string(255, 'a'), 256, 0},  // at most 255 bytes are read
  };
  for (const Case& c : cases) {
    const std::string path = MakeFile("lines.txt", Bytes(c.text.begin(), c.text.end()));
    CrQFile in(path.c_str(), kCrFileRead);
    // Room for the 255 bytes of the longest line and its NUL.
    char out[256];
    std::memset(out, 'x', sizeof out);
    // Neither 0 nor 1, so the call must set the flag in both outcomes.
    uint8_t eof = 9;
    EXPECT_EQ(in.ReadLineAt(c.offset, out, &eof), c.next) << c.text << " @" << c.offset;
    EXPECT_EQ(std::string(out), c.line) << c.text << " @" << c.offset;
    EXPECT_EQ(eof, c.eof) << c.text << " @" << c.offset;
    // Repeating the call gives the same offset, since the line is found from the offset passed in
    // and not from where the last call ended.
    EXPECT_EQ(in.ReadLineAt(c.offset, out, nullptr), c.next) << "no end flag asked for";
  }
}

// Line offsets are 32-bit: a line that ends past the largest one ends the text instead of
// wrapping the returned offset around.
TEST_F(CrQFileTest, ReadLineAtStopsAtTheLargestOffset) {
  const std::string path = PathOf("huge.txt");
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  const char text[] = "ab\ncdefgh";  // the second line ends past INT32_MAX
  // The first line takes the offsets INT32_MAX - 5 to INT32_MAX - 3 with its line feed, so the
  // second starts at INT32_MAX - 2 and its fourth letter already lies past the limit.
  const off_t at = off_t{INT32_MAX} - 5;
  // Writing at a far offset leaves a hole before the text, so a file of 2 GiB needs little disk
  // space where the file system supports it. The size leaves out the literal's NUL.
  const bool sparse = ::pwrite(fd, text, sizeof text - 1, at) == static_cast<ssize_t>(sizeof text - 1);
  ::close(fd);
  if (!sparse) GTEST_SKIP() << "no sparse file of more than 2 GiB here";

  CrQFile in(path.c_str(), kCrFileRead);
  char out[256];
  uint8_t eof = 9;
  const int32_t next = in.ReadLineAt(static_cast<int32_t>(at), out, &eof);
  EXPECT_EQ(next, static_cast<int32_t>(at) + 3);
  EXPECT_STREQ(out, "ab");
  EXPECT_EQ(eof, 0);
  // The text is still delivered in full, but the offset is held at the limit and the end flag is
  // set, so a loop over the lines terminates.
  EXPECT_EQ(in.ReadLineAt(next, out, &eof), INT32_MAX);
  EXPECT_STREQ(out, "cdefgh");
  EXPECT_EQ(eof, 1);
}

TEST_F(CrQFileTest, SeekLengthAndRawAccessWorkOnTheFileItself) {
  const Bytes file = Pattern(500);
  const std::string path = MakeFile("raw.bin", file);
  CrQFile in(path.c_str(), kCrFileRead);
  uint32_t length = 0;
  EXPECT_EQ(in.GetLength(&length), 0);
  EXPECT_EQ(length, 500u);
  EXPECT_EQ(in.SeekTo(490), 0);
  uint8_t tail[16];
  std::memset(tail, 0x55, sizeof tail);
  // Only 10 of the 500 bytes lie behind offset 490. ReadRaw returns that count and clears the
  // other six bytes of the request.
  EXPECT_EQ(in.ReadRaw(tail, 16), 10);
  EXPECT_EQ(Bytes(tail, tail + 10), Bytes(file.begin() + 490, file.end()));
  EXPECT_EQ(std::count(tail + 10, tail + 16, 0), 6) << "the rest is zero-filled";
  EXPECT_FALSE(in.HadShortRead()) << "a raw probe is not a damaged record";
  EXPECT_EQ(in.SeekTo(-1), -1);

  const std::string outPath = PathOf("rawout.bin");
  CrQFile out(outPath.c_str(), kCrFileCreateWrite);
  out.WriteRaw(file.data(), 7);
  EXPECT_EQ(SizeOnDisk(outPath), 7) << "raw writes bypass the buffer";
}

TEST_F(CrQFileTest, FileFailuresThrow) {
  try {
    // The constructor itself throws, so no stream object exists afterwards; the exception carries
    // the path for the message.
    CrQFile missing(PathOf("no/such/file").c_str(), kCrFileRead);
    FAIL() << "opening a missing file must throw";
  } catch (const CrFileException& e) {
    EXPECT_EQ(e.cause(), CrFileException::kOpenFailed);
    EXPECT_EQ(e.path(), PathOf("no/such/file"));
  }

  const std::string path = PathOf("closed.bin");
  CrQFile out(path.c_str(), kCrFileCreateWrite);
  const uint8_t byte = 1;
  out.Write(&byte, 1);
  out.FlushAndClose();
  EXPECT_EQ(SizeOnDisk(path), 1);
  out.Write(&byte, 1);  // buffered: nothing reaches the closed file yet
  // The closed file is noticed only when the waiting byte has to be written, so a caller cannot
  // take a successful Write as proof that the file is open.
  EXPECT_THROW(out.FlushBuffer(), CrFileException);
}

// A device that refuses every byte: the failure surfaces as a file exception wherever the
// bytes reach the file, never as a silent loss.
TEST_F(CrQFileTest, WriteErrorsThrowWhereTheBytesReachTheFile) {
  // Linux provides this device, which fails each write with a "no space" error; elsewhere the test
  // is skipped.
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  struct Case {
    const char* what;
    uint32_t size;       // one buffered write of this many bytes
    bool throwsAtWrite;  // the write itself reaches the file
  };
  // 100 bytes stay below the 12,000 limit and wait, so Write succeeds and the flush fails. 20,000
  // bytes bypass the buffer, so Write itself meets the error.
  const Case cases[] = {
      {"buffered bytes fail at the flush", 100, false},
      {"a large write fails at once", 20000, true},
  };
  const Bytes block = Pattern(20000);
  for (const Case& c : cases) {
    CrQFile out("/dev/full", kCrFileWrite);
    if (c.throwsAtWrite) {
      try {
        out.Write(block.data(), c.size);
        // Records the failure without leaving the function, so the remaining cases still run.
        ADD_FAILURE() << c.what << ": no exception";
      } catch (const CrFileException& e) {
        EXPECT_EQ(e.cause(), CrFileException::kWriteFailed) << c.what;
        EXPECT_NE(e.osError(), 0) << c.what;
      }
    } else {
      out.Write(block.data(), c.size);
      EXPECT_THROW(out.FlushAndClose(), CrFileException) << c.what;
    }
  }
}

TEST_F(CrQFileTest, StreamOverAnOpenHandleLeavesItOpen) {
  const Bytes file = Pattern(64);
  const std::string path = MakeFile("handle.bin", file);
  const int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  {
    // The OnHandle form borrows the descriptor: the stream's end must not close it, and the caller
    // stays responsible for that.
    CrQFile in(CrQFile::OnHandle{fd});
    int32_t value;
    in.ReadInt32BE(&value);
    // Each byte is widened to unsigned before the shift; otherwise it would be promoted to int,
    // and a high first byte would reach the sign bit.
    EXPECT_EQ(static_cast<uint32_t>(value),
              uint32_t{file[0]} << 24 | uint32_t{file[1]} << 16 | uint32_t{file[2]} << 8 | file[3]);
  }
  // Seeking works as a probe here, since it returns -1 on a closed descriptor and 0 on this one.
  EXPECT_EQ(::lseek(fd, 0, SEEK_SET), 0) << "the descriptor must still be open";
  ::close(fd);
}

}  // namespace

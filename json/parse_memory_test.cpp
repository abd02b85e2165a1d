#include "json/parse_memory.h"

#include <malloc.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "json/parse.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KESTROM_JSON_SANITIZED 1
#endif

namespace {

// The heap blocks one thread takes through operator new while it is watched. With glibc's
// malloc each counts at the size glibc gave it: its usable size and header (8 bytes, or 16 for a
// block mapped on its own, whose size is whole pages), as glibc's own counters add it up. The
// sanitizers' allocators have blocks of their own, and tell only the size asked for: there each
// counts as glibc's malloc would make it for that size.
struct Watch {
  bool on = false;
  std::size_t live = 0;
  std::size_t peak = 0;
};
thread_local Watch watch;

std::size_t block_size(void* p) {
  const std::size_t usable = malloc_usable_size(p);
#ifdef KESTROM_JSON_SANITIZED
  return kestrom::json::heap_block_size(usable);
#else
  return (usable + 16) % 4096 == 0 ? usable + 16 : usable + 8;
#endif
}

}  // namespace

// The program's allocation functions (all of those without an alignment, so that every block
// they give is freed by the same allocator): the C library's, with the watch kept.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p != nullptr && watch.on) {
    watch.live += block_size(p);
    watch.peak = std::max(watch.peak, watch.live);
  }
  return p;
}

void* operator new(std::size_t size) {
  void* p = operator new(size, std::nothrow);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void* operator new[](std::size_t size) {
  return operator new(size);
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return operator new(size, std::nothrow);
}

void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  if (watch.on) watch.live -= block_size(p);
  std::free(p);
}

void operator delete(void* p, std::size_t) noexcept {
  operator delete(p);
}

void operator delete(void* p, const std::nothrow_t&) noexcept {
  operator delete(p);
}

void operator delete[](void* p) noexcept {
  operator delete(p);
}

void operator delete[](void* p, std::size_t) noexcept {
  operator delete(p);
}

void operator delete[](void* p, const std::nothrow_t&) noexcept {
  operator delete(p);
}

namespace kestrom::json {
namespace {

struct Taken {
  bool parsed = false;
  std::size_t peak = 0;  // the most held at once during the parse
  std::size_t held = 0;  // held by the parse's result
  // The same by glibc's counters (uordblks + hblkhd), which the sanitizers do not keep.
  std::optional<std::size_t> counted_by_glibc;
};

#ifndef KESTROM_JSON_SANITIZED
std::size_t heap_in_use() {
  const struct mallinfo2 info = ::mallinfo2();
  return info.uordblks + info.hblkhd;
}
#endif

// What json::parse(text) takes. It runs on a thread of its own, started after the heap of
// finished threads has been given back, so that its blocks come from fresh memory at the sizes
// glibc gives them then, and nothing else allocates while it is watched. Blocks of 128 KiB and
// more are mapped on their own, as the server has them (glibc would otherwise raise that
// threshold once such a block is freed, and serve the next ones from its heap).
Taken measure(std::string_view text) {
  Taken taken;
#ifndef KESTROM_JSON_SANITIZED
  ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kMappedBlockSize));
  ::malloc_trim(0);
#endif
  std::thread([&] {
    // The thread's own allocator state comes first (through a pointer the compiler cannot see
    // through, or it leaves out the pair).
    void* volatile first = std::malloc(1);
    std::free(first);
#ifndef KESTROM_JSON_SANITIZED
    const std::size_t before = heap_in_use();
#endif
    watch = Watch{.on = true};
    {
      const Result<Value> value = parse(text);
      watch.on = false;
      taken.parsed = value.has_value();
      taken.peak = watch.peak;
      taken.held = watch.live;
#ifndef KESTROM_JSON_SANITIZED
      taken.counted_by_glibc = heap_in_use() - before;
#endif
    }
  }).join();
  return taken;
}

// Beyond the relative margin: a block above the mapping threshold that glibc happened to serve
// from its heap takes up to a page less than counted.
constexpr double kMargin = 1.05;
constexpr std::size_t kSlack = 4096;

std::string repeated(std::string_view piece, std::size_t n, std::string_view separator = ",") {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    if (i != 0) out += separator;
    out += piece;
  }
  return out;
}

std::string in_quotes(std::string_view s) {
  return "\"" + std::string(s) + "\"";
}

struct Case {
  std::string name;
  std::string text;
};

std::vector<Case> cases() {
  const std::string long_key(40, 'k');
  return {
      {"empty array", "[]"},
      {"empty object", " { } "},
      {"scalar", "12345"},
      {"array of zeros", R"({"outputMints":[)" + repeated("0", 1000) + "]}"},
      {"array of zeros crossing many growth steps", "[" + repeated("0", 100'000) + "]"},
      {"string of 15 bytes", in_quotes(std::string(15, 'a'))},
      {"string of 16 bytes", in_quotes(std::string(16, 'a'))},
      {"string of 17 bytes", in_quotes(std::string(17, 'a'))},
      {"string of 29 bytes", in_quotes(std::string(29, 'a'))},
      {"string of 30 bytes", in_quotes(std::string(30, 'a'))},
      {"string of 31 bytes", in_quotes(std::string(31, 'a'))},
      {"string of 44 bytes in an array", "[" + in_quotes(std::string(44, 'm')) + "]"},
      {"string of 5000 bytes", in_quotes(std::string(5000, 'x'))},
      {"string of 300000 bytes", in_quotes(std::string(300'000, 'x'))},
      {"raw UTF-8 string", in_quotes(repeated("\xc3\xbc", 20, ""))},
      {"escapes decoding to 15 bytes from 30", in_quotes(repeated("\\n", 15, ""))},
      {"escapes decoding to 16 bytes", in_quotes(repeated("\\t", 16, ""))},
      {"\\u escapes of 1, 2 and 3 bytes", in_quotes(repeated("\\u0041\\u00e9\\u4e2d", 7, ""))},
      {"surrogate pairs", in_quotes(repeated("\\uD83C\\uDF95", 9, ""))},
      {"escapes among plain bytes", in_quotes("abc\\\"def\\\\ghi\\/jkl\\bmno\\fpqr\\u0000stu")},
      {"long escaped string", in_quotes(repeated("plain text \\u00e9\\n", 500, ""))},
      {"keys of every length", R"({"a":1,")" + std::string(16, 'b') + R"(":2,")" + long_key +
                                   R"(":3,"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9":4})"},
      {"duplicate keys",
       "{" + repeated("\"" + long_key + "\": \"" + std::string(20, 'v') + "\"", 7) + "}"},
      {"nested arrays and objects",
       R"([[1,[2,[3,[4,[]]]]],{"a":{"b":{"c":[{}, {"d":"a string of some length"}]}}}])"},
      {"document", R"({"a": [1, -2.5e-3, true, false, null], "s": "x\u00e9\ud83c\udf95\n\"",)"
                   "\n"
                   R"( "o": {"k": {}}, "e": [], "n": 18446744073709551616})"},
      {"many small arrays", "[" + repeated("[0]", 5000) + "]"},
      {"many small objects", "[" + repeated(R"({"k":"a value of 24 bytes.."})", 3000) + "]"},
      {"many strings", "[" + repeated(in_quotes(std::string(43, 'z')), 20'000) + "]"},
      {"deepest nesting", std::string(127, '[') + std::string(127, ']')},
      // Malformed texts.
      {"cut in an array of zeros", "[" + repeated("0", 5000)},
      {"cut in a string", R"({"a":")" + std::string(100, 'x')},
      {"cut in an escaped string",
       R"({"a":"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9)"},
      {"cut after a comma", R"([{"key of some length": [1, 2, "a string of some length"]}, )"},
      {"cut in a key", R"({")" + long_key},
      {"trailing comma", "[" + repeated(in_quotes(std::string(30, 's')), 50) + ",]"},
      {"invalid escape", "[" + in_quotes(std::string(30, 's')) + R"(,"abc\x")" + "]"},
      {"lone surrogate", R"(["abcdefghijklmnopqrstuvwxyz\ud83c"])"},
      {"control character", "[\"" + std::string(40, 'c') + "\x01\"]"},
      {"invalid UTF-8", "[\"" + std::string(40, 'c') + "\xff\"]"},
      {"bad literal", "[" + repeated("0", 500) + ",tru]"},
      {"number out of range", "[" + repeated("1", 500) + ",1e400]"},
      {"missing colon", R"({"a" 1})"},
      {"key not a string", R"({"a":1,2:3})"},
      {"trailing characters", "[" + repeated("0", 500) + "] x"},
      {"too deep", std::string(200, '[')},
  };
}

// What parse_memory counts for the text against what the parse took; returns the count's
// excess over the peak, relative to it.
double check(std::string_view name, std::string_view text) {
  const std::size_t counted = parse_memory(text);
  const Taken taken = measure(text);
  EXPECT_LE(taken.peak, counted) << name;
  EXPECT_LE(static_cast<double>(counted), static_cast<double>(taken.peak) * kMargin + kSlack)
      << name;
  if (taken.parsed) {
    // Exact but for blocks of the mapping threshold and more that glibc served from its heap.
    EXPECT_LT(counted - taken.peak, kSlack) << name;
    // Block by block, the watch sees what glibc's own counters see.
    if (taken.counted_by_glibc) {
      EXPECT_EQ(taken.held, *taken.counted_by_glibc) << name;
    }
  }
  if (taken.peak == 0) return counted == 0 ? 0 : 1;
  return static_cast<double>(counted) / static_cast<double>(taken.peak) - 1;
}

TEST(ParseMemory, CountsWhatTheParseTakes) {
  double largest = 0;
  std::string largest_name;
  for (const Case& c : cases()) {
    const double excess = check(c.name, c.text);
    if (excess > largest) {
      largest = excess;
      largest_name = c.name;
    }
  }
  RecordProperty("largest_relative_excess", std::to_string(largest) + " (" + largest_name + ")");
}

constexpr std::string_view kDocument =
    R"({"a": [1, -2.5e-3, true, false, null], "s": "x\u00e9\ud83c\udf95\n\"", )"
    "\n"
    R"( "long key of a member": {"k": {}, "other long key": "a string of some length"},)"
    R"( "e": [], "n": 18446744073709551616, "t": ["\u0041\u0042 plain and escaped \t"]})";

TEST(ParseMemory, BoundsEveryPrefixAndMutationOfADocument) {
  ASSERT_TRUE(parse(kDocument));
  const char replacements[] = {'\0', '"', '\\', '[', ']', '{', '}',  ',',    ':',   'u',
                               'x',  '0', '-',  'e', '.', ' ', '\n', '\x80', '\xff'};
  std::vector<std::string> texts;
  for (std::size_t n = 0; n <= kDocument.size(); ++n) texts.emplace_back(kDocument.substr(0, n));
  for (std::size_t i = 0; i < kDocument.size(); ++i) {
    for (const char c : replacements) {
      std::string text(kDocument);
      text[i] = c;
      texts.push_back(std::move(text));
    }
  }
  for (const std::string& text : texts) check(text, text);
}

TEST(ParseMemory, BlocksAreCountedAsGlibcSizesThem) {
#ifndef KESTROM_JSON_SANITIZED
  ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kMappedBlockSize));
  ::malloc_trim(0);
  std::thread([] {
    for (const std::size_t size :
         {1, 24, 25, 40, 72, 120, 1000, 4096, 100'000, 131'072, 7'200'000}) {
      void* p = std::malloc(size);
      if (size < kMappedBlockSize) {
        EXPECT_EQ(block_size(p), heap_block_size(size)) << size;
      } else {
        // Mapped, unless glibc found room for it in its heap.
        EXPECT_LE(block_size(p), heap_block_size(size)) << size;
        EXPECT_GT(block_size(p) + 4096, heap_block_size(size)) << size;
      }
      std::free(p);
    }
  }).join();
#endif
  EXPECT_EQ(heap_block_size(1), 32u);
  EXPECT_EQ(heap_block_size(24), 32u);
  EXPECT_EQ(heap_block_size(25), 48u);
  EXPECT_EQ(heap_block_size(72), 80u);
  EXPECT_EQ(heap_block_size(120), 128u);
  EXPECT_EQ(heap_block_size(1000), 1008u);
  // Mapped on its own: whole pages.
  EXPECT_EQ(heap_block_size(128 * 1024), 132u * 1024);
  EXPECT_EQ(heap_block_size(7'200'000), 7'200'768u);
}

}  // namespace
}  // namespace kestrom::json

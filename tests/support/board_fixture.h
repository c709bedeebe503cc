// The sample board of tests/fixtures/make_board.py in a fresh temporary directory, wired as
// drive C: of a fresh test machine: C:/TRIBBS is node 1's main directory, C:/TRIBBS/NODE2
// node 2's, C:/KELVANE the installation directory with the ledger (DOS paths with '/' here).
#pragma once

#include "platform/clock.h"
#include "platform/wiring.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kel::test {

using ByteString = std::vector<std::uint8_t>;

// What the sample board holds, as the writer lays it out.
namespace sample {
inline constexpr const char* kNode1 = "C:\\TRIBBS\\";
inline constexpr const char* kNode2 = "C:\\TRIBBS\\NODE2\\";
inline constexpr int kCallers = 5; // USERS.DAT records
inline constexpr int kSysop = 1;   // Joe Sysop, security 100: exempt
inline constexpr int kKnown = 2;   // John Smith, on node 1, in the ledger with history
inline constexpr int kNew = 3;     // Mary Jones, on node 2, not in the ledger
inline constexpr int kConferences = 2;
inline constexpr int kFileAreas = 3;
} // namespace sample

class SampleBoard {
  public:
    // Writes the board (the test fails when the writer does) and boots the machine on it.
    explicit SampleBoard(pc::Wiring wiring = pc::Wiring::detached());
    ~SampleBoard();
    SampleBoard(const SampleBoard&) = delete;
    SampleBoard& operator=(const SampleBoard&) = delete;

    pc::FakeTime& clock() { return *clock_; }
    // Host path of a file below drive C:, given with '/' ("TRIBBS/MWORK/USERS.DAT").
    std::filesystem::path host(const std::string& rel) const { return root_ / rel; }
    ByteString read(const std::string& rel) const;
    void write(const std::string& rel, const ByteString& bytes) const;
    bool exists(const std::string& rel) const;

  private:
    std::filesystem::path root_;
    pc::FakeTime* clock_ = nullptr;
};

// Points the data kit at a node's main directory and at node 1's.
void use_node(const char* node, const char* node1 = sample::kNode1);

// While it lives, TBErrorRoutine returns instead of ending the process, and collects each
// message as one line; the default routine comes back when it goes.
class CollectedErrors {
  public:
    CollectedErrors();
    ~CollectedErrors();
    CollectedErrors(const CollectedErrors&) = delete;
    CollectedErrors& operator=(const CollectedErrors&) = delete;
    const std::string& text() const;
    int count() const;
    void clear();
};

} // namespace kel::test

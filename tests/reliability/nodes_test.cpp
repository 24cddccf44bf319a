// Many nodes saving to one profile file at once, and a node deleting its blocks meanwhile.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <thread>

#include "base/failure.h"
#include "platform/linux_files.h"
#include "reliability/door_run.h"

namespace {

using namespace vormica::reliability;

constexpr int kNodes = 32;

std::string node_first_name(int i) {
  return std::string("N") + static_cast<char>('a' + i / 26) + static_cast<char>('a' + i % 26);
}

// The first names of the blocks in a profile file, counted.
std::map<std::string, int> block_owners(const std::string& bytes) {
  std::map<std::string, int> r;
  ProfileLines p = split_lines(bytes);
  for (size_t i = 0; i + 16 <= p.lines.size(); i += 16) {
    std::string head = p.lines[i].substr(std::string("Data Profile for ").size());
    r[head.substr(0, head.find(' '))]++;
  }
  return r;
}

// 32 door processes with one last name reach the summary of the questionnaire; then every
// caller presses Enter at once, so all save together. In the second round a 33rd node, whose
// block is in the file, confirms C in the same moment.
TEST(Nodes, ThirtyTwoDoorsSaveAtOnce) {
  for (bool with_delete : {false, true}) {
    SCOPED_TRACE(with_delete ? "with a C" : "saves only");
    TempRoot dir;
    write_file(dir.at("DOOR.DEF"), "Jane\r\nSysop\r\nDORINFO1.DEF\r\nCOM1\r\nBoard\r\n0\r\n0\r\n");
    if (with_delete) write_file(dir.at("SMITH.DAT"), sample_block("Deleter", "Smith"));
    std::vector<std::unique_ptr<DoorRun>> runs;
    std::vector<Step> steps = {{"Use COLOR (Y/N)?", "N\r"},
                               {"PRESS <ENTER> TO CONTINUE", "\r"},
                               {"Select a Letter:", "A\r"}};
    for (auto& q : questionnaire_steps()) steps.push_back(q);
    steps.pop_back();  // stop at the summary's Enter
    std::vector<size_t> marks;
    int nodes = kNodes + (with_delete ? 1 : 0);
    for (int i = 0; i < nodes; ++i) {
      // Each door reads DORINFO1.DEF at start, so it is written just before each start.
      DoorRun::Options o;
      o.first = i < kNodes ? node_first_name(i) : "DELETER";
      write_file(dir.at("DORINFO1.DEF"), "Board\r\nJANE\r\nSYSOP\r\nCOM1\r\n2400 BAUD,N,8,1\r\n0\r\n" + o.first +
                                             "\r\nSMITH\r\nSomewhere\r\n0\r\n30\r\n60\r\n");
      runs.push_back(std::make_unique<DoorRun>(dir, o, DoorRun::NoFiles{}));
      ASSERT_TRUE(runs.back()->expect("Use COLOR (Y/N)?", 0)) << "node " << i;
    }
    for (int i = 0; i < nodes; ++i) {
      if (i < kNodes) {
        ASSERT_EQ(play(*runs[i], steps), "") << "node " << i;
        ASSERT_TRUE(runs[i]->expect("PRESS <ENTER> TO CONTINUE", runs[i]->output().rfind("Boots"))) << i;
      } else {
        ASSERT_EQ(play(*runs[i], {steps[0], steps[1], {"Select a Letter:", "C\r"}}), "");
        ASSERT_TRUE(runs[i]->expect("Delete your profile? (Y/N)", 0));
      }
      marks.push_back(runs[i]->output().size());
    }
    // Everyone at once: the deleter's Y lands among the saves.
    for (int i = 0; i < nodes; ++i) runs[i]->send(i < kNodes ? "\r" : "Y\r");
    for (int i = 0; i < nodes; ++i) {
      ASSERT_TRUE(runs[i]->expect(i < kNodes ? "Select a Letter:" : "Your Data has been Deleted", marks[i]))
          << "node " << i << " log: " << runs[i]->stderr_text();
      runs[i]->send("D\r");
    }
    for (int i = 0; i < nodes; ++i) EXPECT_EQ(runs[i]->wait_exit(5000), 0) << "node " << i;

    if (!with_delete) {
      ASSERT_TRUE(exists(dir.at("SMITH.DAT")));
      std::string bytes = read_file(dir.at("SMITH.DAT"));
      EXPECT_EQ(check_blocks(bytes), "");
      auto owners = block_owners(bytes);
      EXPECT_EQ(owners.size(), static_cast<size_t>(kNodes));
      for (int i = 0; i < kNodes; ++i) {
        std::string name = node_first_name(i);
        EXPECT_EQ(owners[name], 1) << name;
      }
    } else {
      // The deleter's own block went; every save made around it stayed.
      ASSERT_TRUE(exists(dir.at("SMITH.DAT")));
      std::string bytes = read_file(dir.at("SMITH.DAT"));
      EXPECT_EQ(check_blocks(bytes), "");
      auto owners = block_owners(bytes);
      EXPECT_EQ(owners.size(), static_cast<size_t>(kNodes));
      EXPECT_EQ(owners.count("Deleter"), 0u);
    }
  }
}

// The append in one process: 32 threads, each its own file system (as separate nodes), each
// appending blocks whose every line names the thread, under differently cased names; a 33rd
// thread deletes the file over and over.
TEST(Nodes, AppendsAndDeletesInterleaveOnlyByWholeBlocks) {
  constexpr int kBlocks = 60;
  for (bool with_delete : {false, true}) {
    SCOPED_TRACE(with_delete ? "with deletes" : "appends only");
    TempRoot dir;
    char old_cwd[4096];
    ASSERT_TRUE(getcwd(old_cwd, sizeof old_cwd));
    ASSERT_EQ(chdir(dir.work.c_str()), 0);
    std::vector<std::unique_ptr<vormica::LinuxFileSystem>> fs;
    for (int i = 0; i <= kNodes; ++i) fs.push_back(std::make_unique<vormica::LinuxFileSystem>());
    ASSERT_EQ(chdir(old_cwd), 0);

    std::atomic<bool> go{false}, done{false};
    std::atomic<int> failures{0}, deletes{0};
    const char* names[] = {"smith.dat", "SMITH.DAT", "Smith.Dat"};
    std::vector<std::thread> threads;
    for (int t = 0; t < kNodes; ++t) {
      threads.emplace_back([&, t] {
        std::string block;
        for (int l = 0; l < 16; ++l)
          block += "node " + std::to_string(t) + " line " + std::to_string(l) + std::string(t * 7, '.') + "\r\n";
        while (!go) std::this_thread::yield();
        for (int b = 0; b < kBlocks; ++b) {
          try {
            fs[t]->append(names[(t + b) % 3], block);
          } catch (const vormica::Failure&) {
            ++failures;
          }
        }
      });
    }
    std::thread deleter([&] {
      while (!go) std::this_thread::yield();
      while (with_delete && !done) {
        try {
          fs[kNodes]->remove("SMITH.DAT");
          ++deletes;
        } catch (const vormica::Failure&) {
        }
        std::this_thread::yield();
      }
    });
    go = true;
    for (auto& t : threads) t.join();
    done = true;
    deleter.join();

    EXPECT_EQ(failures.load(), 0);
    auto all = entries(dir.work);
    EXPECT_LE(all.size(), 1u) << "more than one profile file";
    if (!exists(dir.at("SMITH.DAT"))) {
      EXPECT_TRUE(with_delete);
      continue;
    }
    ProfileLines p = split_lines(read_file(dir.at("SMITH.DAT")));
    EXPECT_TRUE(p.whole);
    ASSERT_EQ(p.lines.size() % 16, 0u);
    std::map<std::string, int> per_node;
    for (size_t i = 0; i < p.lines.size(); i += 16) {
      std::string tag = p.lines[i].substr(0, p.lines[i].find(" line "));
      for (int l = 0; l < 16; ++l) {
        ASSERT_EQ(p.lines[i + l].rfind(tag + " line " + std::to_string(l), 0), 0u)
            << "block at line " << i << " is interleaved";
      }
      per_node[tag]++;
    }
    if (!with_delete) {
      EXPECT_EQ(p.lines.size(), static_cast<size_t>(16 * kNodes * kBlocks));
      for (auto& [tag, n] : per_node) EXPECT_EQ(n, kBlocks) << tag;
    } else {
      std::printf("deletes that found the file: %d\n", deletes.load());
    }
  }
}

}  // namespace

// The processes of the machine as /proc shows them.
#include "qelax_processes.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

namespace {

const QELAXProcessEntry* find(const std::vector<QELAXProcessEntry>& table, pid_t pid) {
  const auto it = std::find_if(table.begin(), table.end(),
                               [&](const QELAXProcessEntry& p) { return p.pid == pid; });
  return it == table.end() ? nullptr : &*it;
}

// This process with its parent and group, and a child that it started,
// stopped, with this one as its parent and in a group of its own.
TEST(QELAXProcessesTest, TheTableShowsEachProcessWithItsParentGroupAndState) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setpgid(0, 0);
    raise(SIGSTOP);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
  ASSERT_TRUE(WIFSTOPPED(status));
  const std::vector<QELAXProcessEntry> table = qelaxProcessTable();
  kill(child, SIGKILL);
  waitpid(child, &status, 0);
  const QELAXProcessEntry* self = find(table, getpid());
  const QELAXProcessEntry* started = find(table, child);
  ASSERT_NE(self, nullptr);
  ASSERT_NE(started, nullptr);
  EXPECT_EQ(self->parent, getppid());
  EXPECT_EQ(self->group, getpgrp());
  EXPECT_EQ(started->parent, getpid());
  EXPECT_EQ(started->group, child);
  EXPECT_EQ(started->state, 'T');
}

}  // namespace

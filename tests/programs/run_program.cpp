/*
 * Runs a program as a child process through posix_spawn, with three pipes for its standard input,
 * output and error. One poll loop writes the input and reads both outputs until each reaches end
 * of file, and then the loop waits for the exit status. DescribeCase and CheckCase build on
 * RunProgram to check table cases of ProgramPath() in gtest. A failed pipe or spawn gives a result
 * with empty output and status -1.
 */
#include "run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

extern char** environ;

std::string ProgramPath() { return VEXA_PROGRAM_PATH; }

ProgramResult RunProgram(const std::string& path, const std::vector<std::string>& args,
                         const std::string& input, const std::vector<std::string>& env) {
  ProgramResult r;
  int in[2], out[2], err[2];
  if (pipe(in) || pipe(out) || pipe(err)) return r;

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  // The child closes every pipe end after the dup2 calls. This leaves it only descriptors 0 to 2,
  // so its input ends once the parent closes in[1].
  for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
    posix_spawn_file_actions_addclose(&fa, fd);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) envs.emplace_back(*e);
  for (const auto& e : env) envs.push_back(e);
  std::vector<char*> envp;
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid;
  int rc = posix_spawn(&pid, path.c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  // The parent drops the child's ends right away; otherwise reads of out[0] and err[0] would never
  // see end of file.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (rc != 0) {
    close(in[1]);
    close(out[0]);
    close(err[0]);
    return r;
  }

  // Feed the input and drain both outputs together, so that no pipe fills up.
  signal(SIGPIPE, SIG_IGN);
  size_t written = 0;
  // Empty input closes standard input at once. Otherwise a nonblocking write returns after a
  // partial write instead of blocking while the child's outputs fill.
  if (input.empty()) {
    close(in[1]);
    in[1] = -1;
  } else {
    fcntl(in[1], F_SETFL, O_NONBLOCK);
  }
  bool out_open = true, err_open = true;
  char buf[65536];
  while (out_open || err_open) {
    pollfd fds[3];
    int n = 0;
    // Slots are assigned per round because only open descriptors are polled: with stdout closed,
    // stderr is fds[0].
    int io = -1, ie = -1, ii = -1;
    if (out_open) { io = n; fds[n++] = {out[0], POLLIN, 0}; }
    if (err_open) { ie = n; fds[n++] = {err[0], POLLIN, 0}; }
    if (in[1] >= 0) { ii = n; fds[n++] = {in[1], POLLOUT, 0}; }
    if (poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (io >= 0 && fds[io].revents) {
      ssize_t k = read(out[0], buf, sizeof buf);
      if (k > 0) r.out.append(buf, k); else out_open = false;
    }
    if (ie >= 0 && fds[ie].revents) {
      ssize_t k = read(err[0], buf, sizeof buf);
      if (k > 0) r.err.append(buf, k); else err_open = false;
    }
    if (ii >= 0 && fds[ii].revents) {
      ssize_t k = write(in[1], input.data() + written, input.size() - written);
      if (k > 0) written += k;
      // A failed write, such as EPIPE after the child closed its input, stops the feeding; SIGPIPE
      // is ignored so it cannot end this process.
      if (k < 0 || written == input.size()) {
        close(in[1]);
        in[1] = -1;
      }
    }
  }
  if (in[1] >= 0) close(in[1]);
  close(out[0]);
  close(err[0]);
  int ws = 0;
  while (waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal gives -1.
  r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
  return r;
}

std::string DescribeCase(const ProgramCase &c) {
  const std::string path = ProgramPath();
  // Without a slash, rfind gives npos, and npos + 1 wraps to 0, so the whole path is kept.
  std::string d = path.substr(path.rfind('/') + 1);
  for (const auto &a : c.args) d += " '" + a.substr(0, 40) + "'";
  if (!c.input.empty()) d += " < '" + c.input.substr(0, 60) + "'";
  return d;
}

void CheckCase(const ProgramCase &c) {
  ProgramResult r = RunProgram(ProgramPath(), c.args, c.input);
  EXPECT_EQ(r.out, c.out) << DescribeCase(c);
  EXPECT_EQ(r.err, c.err) << DescribeCase(c);
  EXPECT_EQ(r.status, c.status) << DescribeCase(c);
}

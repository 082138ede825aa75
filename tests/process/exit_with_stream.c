/* An application that leaves its camera streaming and returns from main: the process
 * exits while the stream's threads still run, and must end as cleanly as it would
 * after a close. Each try runs in a child of its own; the program answers 0 when
 * every child exited with 0. */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kovalinder.h"

static void OnEvent(unsigned event, void* ctx) {
  (void)event;
  (void)ctx;
}

static int LeaveStreaming(void) {
  KovalinderHandle h = Kovalinder_Open(NULL);
  if (h == NULL) return 2;
  /* The process exits at once, while the threads start reading frames. */
  return Kovalinder_StartPullModeWithCallback(h, OnEvent, NULL) == 0 ? 0 : 3;
}

int main(int argc, char** argv) {
  const int tries = argc > 1 ? atoi(argv[1]) : 10;
  int failed = 0;
  for (int i = 0; i < tries; ++i) {
    const pid_t child = fork();
    if (child < 0) return 4;
    if (child == 0) exit(LeaveStreaming());
    int status = 0;
    if (waitpid(child, &status, 0) != child) return 5;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      if (WIFSIGNALED(status))
        printf("try %d: signal %d\n", i, WTERMSIG(status));
      else
        printf("try %d: exit status %d\n", i, WEXITSTATUS(status));
      ++failed;
    }
  }
  printf("%d of %d tries ended cleanly\n", tries - failed, tries);
  return failed == 0 ? 0 : 1;
}

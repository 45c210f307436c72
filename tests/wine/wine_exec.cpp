// Stands in for the program in the host's binary-level tests: runs the
// Windows build under wine with the same arguments and the same program name.
//   CORVANE_WINE_EXE       the .exe (required)
//   CORVANE_WINE_LAUNCHER  launcher.exe, which passes the program name on;
//                          without it wine names the program by its path
//   CORVANE_WINE           the wine command (default: wine)
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
  const char* exe = std::getenv("CORVANE_WINE_EXE");
  if (!exe || !*exe) {
    std::fprintf(stderr, "wine_exec: CORVANE_WINE_EXE is not set\n");
    return 127;
  }
  const char* wine = std::getenv("CORVANE_WINE");
  if (!wine || !*wine) wine = "wine";
  const char* launcher = std::getenv("CORVANE_WINE_LAUNCHER");
  std::vector<char*> args;
  args.push_back(const_cast<char*>(wine));
  if (launcher && *launcher) {
    args.push_back(const_cast<char*>(launcher));
    args.push_back(const_cast<char*>(exe));
    args.push_back(argv[0]);
  } else {
    args.push_back(const_cast<char*>(exe));
  }
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  execvp(wine, args.data());
  std::perror(wine);
  return 127;
}

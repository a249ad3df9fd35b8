// A stand-in for a command interpreter that COMSPEC names, for the tests
// of dalven.exe: started as "HELPER /C dir *.obt > filelist.txt", it
// writes a listing of the folder's .obt files in the DOS layout to the file
// after '>'; with DALVEN_HELPER_WAIT set it makes HELPER.STARTED and waits
// until it is stopped.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3 || std::string(argv[1]) != "/C") return 2;
  if (std::getenv("DALVEN_HELPER_WAIT") != nullptr) {
    std::FILE* started = std::fopen("HELPER.STARTED", "wb");
    if (started != nullptr) std::fclose(started);
    ::Sleep(INFINITE);
  }
  const std::string command = argv[2];
  const std::size_t redirection = command.find('>');
  if (redirection == std::string::npos) return 2;
  std::string target = command.substr(redirection + 1);
  target.erase(0, target.find_first_not_of(' '));
  std::FILE* listing = std::fopen(target.c_str(), "wb");
  if (listing == nullptr) return 1;
  std::fputs(" Volume in drive C is HELPER\r\n\r\n", listing);
  WIN32_FIND_DATAA found{};
  const HANDLE search = ::FindFirstFileA("*.obt", &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      std::string name = found.cFileName;  // as DOS shows it: upper case
      ::CharUpperBuffA(name.data(), static_cast<DWORD>(name.size()));
      const std::size_t dot = name.find('.');
      std::fprintf(listing, "%-8s %-3s %9lu 12-25-26 10:00a\r\n",
                   name.substr(0, dot).c_str(), name.substr(dot + 1).c_str(),
                   static_cast<unsigned long>(found.nFileSizeLow));
    } while (::FindNextFileA(search, &found));
    ::FindClose(search);
  }
  std::fclose(listing);
  return 0;
}

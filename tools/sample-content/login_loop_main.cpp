// kelbo-login-loop <folder>: writes the sign-in page's hero clip and its
// poster into the folder.
#include "folder_writer_main.h"
#include "login_loop.h"

int main(int argc, char** argv) {
  return sample_content::runFolderWriter(argc, argv, "kelbo-login-loop",
                                         sample_content::write_login_loop);
}

// kelbo-works-media <folder>: writes the pictures and movies of the local
// service's works into the folder.
#include "folder_writer_main.h"
#include "works_media.h"

int main(int argc, char** argv) {
  return sample_content::runFolderWriter(argc, argv, "kelbo-works-media",
                                         sample_content::write_works_media);
}

// vexa_curves: the text files of a run. Each image's text goes through the
// transaction of its file (omxpack/omxio/filename_txn.h): the first image
// of the run into a file that exists already replaces it when its text
// stands complete, so that a failing first image leaves the old text as it
// was; every later image appends, and an append that fails is cut back to
// the length the file had before it. What is particular to text: each image
// writes through a stream of its own, closed when its text is written, and
// the run keeps the writer's lock on the file between images, until an
// image goes to another text file or the run ends, so that no other run
// writes into it meanwhile; a file named again later is locked again and
// appended. A pipe, FIFO or device keeps its one descriptor for the whole
// run, so that a reader sees all images as one text.
#pragma once

#include <cstdio>
#include <map>
#include <string>

#include "omxpack/omxio/filename_txn.h"

class TextFiles {
 public:
  TextFiles() = default;
  TextFiles(const TextFiles &) = delete;
  TextFiles &operator=(const TextFiles &) = delete;
  ~TextFiles();

  // The stream for the text of one image into name (key: its full name),
  // opened at the end of what this run wrote; *fresh_file: the first image
  // of the run into it. Null with the report's detail (the name and the
  // reason) when it cannot be opened or locked.
  FILE *open(const std::string &key, const std::string &name, bool *fresh_file,
             std::string *detail);

  // Notes the reason of the first failed write into the image's stream, at
  // once, before later calls change errno.
  void note_errors();

  // Closes the image's stream and commits its text: 0 when it stands
  // complete in the file, else the status (FileWriteError,
  // FileClosingError) with the report's detail; a failed image is then
  // handled as failed() does.
  int close(std::string *detail);

  // The image failed while its text was written: the file is rolled back
  // (cut back to where the image began; a file this run created and
  // completed no image in, or the new file of a replacement, removed) while
  // the lock still keeps other runs out, and the lock ends.
  void failed();

  // The end of the run, or of the file: the lock ends.
  void release();

 private:
  struct Entry {
    bool created = false;    // this run created the file
    bool completed = false;  // an image's text stands complete in it
  };

  // Takes the writer's lock on name; *created (when given): this open
  // created the file. False with the report's detail.
  bool lock(const std::string &key, const std::string &name, bool *created, std::string *detail);
  // The descriptor the image writes through, or -1 with errno (0: a file
  // removed or replaced since it was locked, to be locked anew).
  int image_descriptor(bool fresh, bool created, const std::string &name, bool *again);

  std::map<std::string, Entry> files_;
  FileTxn txn_;                 // the text file this run holds
  bool locked_ = false;         // lock_key_'s file is open in txn_
  std::string lock_key_;
  FILE *current_ = nullptr;     // the image's stream, open while its text is written
  std::string current_name_;
  int write_errno_ = 0;         // the reason of the image's first failed write
};

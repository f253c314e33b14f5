#pragma once
// Opens a lastlog or wtmp file for the readers of LogonRecords.h, telling a file that is
// not there (no data) from one that is there but cannot be read (a failure with the
// system's reason).

#include "accounts/logons/LogonDatabase.h"
#include "support/PosixFile.h"

#include <cstdint>
#include <string>

namespace quendry {

class TLogonRecordFile {
  public:
    // Opens only regular files: a FIFO in place of a log must not block.
    explicit TLogonRecordFile(const std::string& path);

    // Answered when open; Missing or Failed (with a reason) otherwise.
    const TLogonFileResult& Result() const { return result_; }
    int Fd() const { return file_.Fd(); }
    std::int64_t Size() const { return size_; }

  private:
    TFile file_;
    std::int64_t size_ = 0;
    TLogonFileResult result_;
};

} // namespace quendry

// The fixture of the file-operation tests: a fresh device layer, no browser hooks, and the
// browser allocator's live blocks checked at the end.
#pragma once

#include "device/dirlist.h"
#include "device/fio.h"
#include "filer/filer_alloc.h"
#include "filer/fileops.h"
#include "platform/host/host.h"
#include "tests/support/host_fixture.h"

#include <cstring>
#include <memory>

namespace koru::test {

class FileOpsFixture : public HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        fioFinish();
        fioInit();
        setFileOpsHooks({});
        live_ = filerLiveBlocks();
        list_ = std::make_unique<DirEntry[]>(kMaxDirEntries);
        host::clearLog();
    }
    void TearDown() override {
        EXPECT_EQ(filerLiveBlocks(), live_);   // every buffer given back
        setFileOpsHooks({});
        nunload();
        fioFinish();
        HostFixture::TearDown();
    }
    // The entry `name` of `folder` as the browser would hold it.
    DirEntry entry(const char* folder, const char* name) {
        const int n = getDir(folder, list_.get());
        for (int i = 0; i < n; ++i)
            if (std::strcmp(list_[i].name, name) == 0) return list_[i];
        ADD_FAILURE() << "no " << name << " in " << folder;
        return DirEntry{};
    }
    int live_ = 0;
    std::unique_ptr<DirEntry[]> list_;
};

}  // namespace koru::test

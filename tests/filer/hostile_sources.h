// Archives and card images whose entry names try to lead a copy out of its destination
// folder, for the browser's paste and `koru cp`.
#pragma once

#include "device/fio.h"
#include "tests/support/card_image.h"
#include "tests/support/zip_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace koru::test {

// Names no copy may write: each would name something other than a new entry of the folder
// copied into (on a PC host, where a backslash separates folders as well).
inline const std::vector<std::string>& hostileNames() {
    static const std::vector<std::string> names = {"..", ".", "../.bashrc", "../../../../.bashrc",
                                                   "a:b", "..\\..\\.bashrc"};
    return names;
}

// A ZIP of stored members: "good.txt" and one member per hostile name, all at its root.
inline std::string hostileZip() {
    std::vector<ZipMember> members;
    const std::string good = "good";
    members.push_back({"good.txt", Bytes(good.begin(), good.end()), 0});
    for (const auto& name : hostileNames()) members.push_back({name, Bytes{'e', 'v', 'i', 'l'}, 0});
    const Bytes zip = buildZip(members);
    return std::string(zip.begin(), zip.end());
}

// A card image with the folder SAVE holding "good.txt" and one file per hostile name. The
// files are made under harmless names through the card file system, which would refuse the
// hostile ones, and the names are then put into the image's directory entries by hand.
// `imagePath` is the host file, `consolePath` the same file as the console names it.
inline void writeHostileCard(const std::string& imagePath, const std::string& consolePath,
                             const std::vector<std::string>& names) {
    const auto blank = formattedCard(8192, false);   // no ECC, so the entries can be edited
    std::ofstream(imagePath, std::ios::binary).write(reinterpret_cast<const char*>(blank.data()),
                                                     static_cast<std::streamsize>(blank.size()));
    const std::string key = consolePath + ":";
    const int slot = nhddmount(key.c_str());
    ASSERT_EQ(slot, kFirstVmcSlot);
    ASSERT_EQ(nmkdir("vmc0:/", "SAVE"), 0);
    auto put = [](const std::string& path, const std::string& bytes) {
        const int h = nopen(path.c_str(), platform::FIO_O_WRONLY | platform::FIO_O_CREAT | platform::FIO_O_TRUNC);
        ASSERT_GT(h, 0) << path;
        ASSERT_EQ(nwrite(h, bytes.data(), static_cast<int>(bytes.size())), static_cast<int>(bytes.size()));
        nclose(h);
    };
    put("vmc0:/SAVE/good.txt", "good");
    for (size_t i = 0; i < names.size(); ++i) put("vmc0:/SAVE/PLACEHOLDER-" + std::to_string(i), "evil");
    nhddumount(slot);
    nunload();

    std::ifstream in(imagePath, std::ios::binary);
    std::vector<char> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string placeholder = "PLACEHOLDER-" + std::to_string(i) + std::string(1, '\0');
        auto at = std::search(image.begin(), image.end(), placeholder.begin(), placeholder.end());
        ASSERT_NE(at, image.end()) << placeholder;
        std::string field = names[i];
        field.resize(32, '\0');
        std::copy(field.begin(), field.end(), at);
    }
    std::ofstream(imagePath, std::ios::binary).write(image.data(), static_cast<std::streamsize>(image.size()));
}

}  // namespace koru::test

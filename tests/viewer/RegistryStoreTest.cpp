/*
 * Exercises a key and value store kept in one text file, through files in a temporary folder and
 * through the in-memory tree alone. Update loads the stored tree, hands it to a callback and
 * writes the tree back when the callback returns true; Read fills a tree from the file. Tests
 * write with one call and check with a later Read, usually from a fresh store object, so that what
 * they see has passed through the file. Others look past the tree at the file's text, mode, links
 * and neighbours.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <string>

#include "platform/Registry.h"
#include "tests/viewer/ViewerTestSupport.h"

namespace {

using platform::RegistryKey;
using platform::RegistryStore;
using platform::RegistryTree;
using viewertest::FolderNames;
using viewertest::ReadFile;
using viewertest::ScopedEnv;
using viewertest::TempDir;
using viewertest::WriteFile;

TEST(RegistryStoreTest, EveryValueKindSurvivesTheFile) {
  TempDir dir;
  const std::string path = dir / "cfg/crviewer/registry";
  // The binary text passes its length, as the NUL inside would otherwise end it after two bytes.
  // The last text looks like a line of the store's own format and must not be read as one. The
  // space after \x7f matters: a following "e" would be taken as another hex digit.
  const std::string texts[] = {"", "ビューワー", "line\nbreak \"quoted\" back\\slash\ttab\r\x01\x7f end",
                               std::string("\xFF\xFE\0z", 4), "key \"x\" dword 5"};
  // The last two do not fit a signed 32-bit integer, so they catch a signed conversion on either
  // side.
  const uint32_t dwords[] = {0, 1, 0x3F9E0652u, 0x80000000u, 0xFFFFFFFFu};
  RegistryStore store(path);
  ASSERT_TRUE(store.Update([&](RegistryTree& tree) {
    // The slashes are part of a name. Were they separators, the backslash right before the first
    // one would leave an empty name, and Create refuses such paths.
    RegistryKey* key = tree.Create("Software\\Maker\\Product ビュー\\/home/u/a b/viewer");
    for (int i = 0; i < 5; ++i) {
      const std::string n = std::to_string(i);
      key->SetDword(std::string("d").append(n), dwords[i]);
      key->SetString(std::string("s").append(n), texts[i]);
    }
    key->SetString("name \"with\\ odd\nbytes", "v");
    tree.Create("Software\\Empty");
    return true;
  }));

  RegistryTree tree;
  // A fresh store object on the same path, so the tree can only come from the file.
  ASSERT_TRUE(RegistryStore(path).Read(tree));
  const RegistryKey* key = tree.Find("Software\\Maker\\Product ビュー\\/home/u/a b/viewer");
  ASSERT_NE(key, nullptr);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(key->GetDword("d" + std::to_string(i)), dwords[i]) << i;
    EXPECT_EQ(key->GetString("s" + std::to_string(i)), texts[i]) << i;
    // A value of the other kind reads as missing, as the profile functions see it.
    EXPECT_EQ(key->GetString("d" + std::to_string(i)), std::nullopt);
    EXPECT_EQ(key->GetDword("s" + std::to_string(i)), std::nullopt);
  }
  EXPECT_EQ(key->GetString("name \"with\\ odd\nbytes"), "v");
  // Five dwords, five strings and the oddly named value: no name was split in two and none
  // replaced another.
  EXPECT_EQ(key->Values().size(), 11u);
  EXPECT_NE(tree.Find("Software\\Empty"), nullptr) << "a key without values is still a key";
  // Maker was created before Empty, so the expected order is that of the names, not of creation.
  EXPECT_EQ(tree.Find("Software")->SubKeyNames(), (std::vector<std::string>{"Empty", "Maker"}));
  EXPECT_EQ(tree.Find("software\\maker"), nullptr) << "names are compared exactly";
  // Only the store and its lock: the new content's temporary file is gone.
  EXPECT_EQ(FolderNames(dir / "cfg/crviewer"), (std::vector<std::string>{"registry", "registry.lock"}));
}

TEST(RegistryStoreTest, ValuesOfTheRootKeySurviveTheFile) {
  TempDir dir;
  const std::string path = dir / "registry";
  ASSERT_TRUE(RegistryStore(path).Update([](RegistryTree& tree) {
    tree.Root().SetDword("top", 7);
    tree.Root().SetString("name", "root text");
    tree.Create("K")->SetDword("v", 1);
    return true;
  }));
  // A later change elsewhere keeps them too, and a store without root values does not
  // gain an empty root key line.
  ASSERT_TRUE(RegistryStore(path).Update([](RegistryTree& tree) {
    // Only K changes, but the file is written anew from the whole tree, so root values that were
    // not loaded first would be lost here.
    tree.Find("K")->SetDword("v", 2);
    return true;
  }));
  RegistryTree tree;
  ASSERT_TRUE(RegistryStore(path).Read(tree));
  EXPECT_EQ(tree.Root().GetDword("top"), 7u);
  EXPECT_EQ(tree.Root().GetString("name"), "root text");
  EXPECT_EQ(tree.Find("K")->GetDword("v"), 2u);

  const std::string plain = dir / "plain";
  ASSERT_TRUE(RegistryStore(plain).Update([](RegistryTree& t) {
    t.Create("K")->SetDword("v", 1);
    return true;
  }));
  // Pins the format byte by byte: a header line, then a key line followed by its values, with
  // dwords in decimal. Changing the writer breaks this on purpose, since stores already on disk
  // have this form.
  EXPECT_EQ(ReadFile(plain), "crviewer-registry 1\nkey \"K\"\ndword \"v\" 1\n");
}

TEST(RegistryStoreTest, KeysAreDeletedOnlyWithoutSubkeys) {
  RegistryTree tree;
  // Create makes the missing parents too, which is why A\B can be found on the next line.
  tree.Create("A\\B\\C")->SetDword("v", 1);
  tree.Find("A\\B")->SetDword("w", 2);
  EXPECT_FALSE(tree.DeleteKey("A\\B")) << "still has C";
  EXPECT_FALSE(tree.DeleteKey("A\\X"));
  EXPECT_FALSE(tree.DeleteKey(""));
  // The order counts: A\B was refused above while C existed and can go once C is gone.
  EXPECT_TRUE(tree.DeleteKey("A\\B\\C"));
  EXPECT_TRUE(tree.DeleteKey("A\\B")) << "values go with their key";
  EXPECT_EQ(tree.Find("A\\B"), nullptr);
  // Deleting the last subkey leaves the parent in place; A is still found, just without children.
  EXPECT_FALSE(tree.Find("A")->HasSubKeys());
}

TEST(RegistryStoreTest, MalformedPathsAreRefused) {
  RegistryTree tree;
  // An empty name in the middle, at the start and at the end.
  for (const std::string path : {"A\\\\B", "\\A", "A\\"}) {
    EXPECT_EQ(tree.Create(path), nullptr) << path;
    EXPECT_EQ(tree.Find(path), nullptr) << path;
  }
  // One name here and 511 more from the loop make 512, the deepest path accepted; the path with
  // one more is refused.
  std::string deep = "k";
  for (int i = 1; i < 512; ++i) deep += "\\k";
  EXPECT_NE(tree.Create(deep), nullptr);
  EXPECT_EQ(tree.Create(deep + "\\k"), nullptr);
  // No "A" appears, so a refused Create does not leave behind the parents it could have made
  // before reaching the empty name.
  EXPECT_EQ(tree.Root().SubKeyNames(), std::vector<std::string>{"k"});
}

TEST(RegistryStoreTest, DamagedLinesAreSkipped) {
  TempDir dir;
  const std::string path = dir / "registry";
  // The bad key stands in the file as Bad\\\\Path; unescaping halves the backslashes to two, with
  // an empty name between them. 4294967296 is one more than 32 bits hold. The CRLF lines are good
  // ones, and so is \x41, which gives "A", while \x4 lacks its second digit.
  WriteFile(path,
            "crviewer-registry 1\n"
            "dword \"orphan\" 5\n"       // before any key
            "key \"Bad\\\\\\\\Path\"\n"  // empty name in the path
            "dword \"lost\" 6\n"         // belongs to the bad key
            "key \"K\"\r\n"
            "dword \"ok\" 7\r\n"
            "dword \"big\" 4294967296\n"
            "dword \"neg\" -1\n"
            "string \"unterminated\n"
            "string \"badescape\" \"\\q\"\n"
            "string \"short\" \"\\x4\"\n"
            "string \"fine\" \"a\\x41\"\n"
            "garbage line\n"
            "key \"K\\\\Sub\" trailing\n"
            "dword \"sub\" 1\n"
            "\xFF\xFE\n");
  RegistryTree tree;
  ASSERT_TRUE(RegistryStore(path).Read(tree));
  EXPECT_EQ(tree.Root().SubKeyNames(), std::vector<std::string>{"K"});
  const RegistryKey* k = tree.Find("K");
  ASSERT_NE(k, nullptr);
  // Only "ok" and "fine". The dword after the refused K\Sub line must be dropped with it; were it
  // added to the last good key, K would have three values.
  EXPECT_EQ(k->Values().size(), 2u);
  EXPECT_EQ(k->GetDword("ok"), 7u);
  EXPECT_EQ(k->GetString("fine"), "aA");
  EXPECT_FALSE(k->HasSubKeys());
}

TEST(RegistryStoreTest, DeclinedOrFailedUpdatesWriteNothing) {
  TempDir dir;
  RegistryStore store(dir / "registry");
  // Declining is not a failure: Update returns true although nothing is written.
  EXPECT_TRUE(store.Update([](RegistryTree& tree) {
    tree.Create("A");
    return false;
  }));
  EXPECT_FALSE(std::filesystem::exists(dir / "registry"));

  RegistryTree tree;
  EXPECT_TRUE(store.Read(tree)) << "a store not written yet is empty";
  EXPECT_FALSE(tree.Root().HasSubKeys());
  // A missing folder counts as an empty store, just like a missing file.
  EXPECT_TRUE(RegistryStore(dir / "nowhere/registry").Read(tree));

  // A store that cannot be read is not overwritten with an empty one; a named pipe in its
  // place is refused at once instead of waited on.
  std::filesystem::create_directory(dir / "dirstore");
  ASSERT_EQ(mkfifo((dir / "pipestore").c_str(), 0600), 0);
  for (const char* name : {"dirstore", "pipestore"}) {
    RegistryStore broken(dir / name);
    EXPECT_FALSE(broken.Read(tree)) << name;
    bool ran = false;
    // The assignment is also the return value, so a callback that did run would ask for a write.
    EXPECT_FALSE(broken.Update([&](RegistryTree&) { return ran = true; })) << name;
    EXPECT_FALSE(ran) << name;
  }
  EXPECT_TRUE(std::filesystem::is_directory(dir / "dirstore"));
  // Renaming a new file over the pipe would succeed and silently replace it, so its kind is
  // checked afterwards.
  EXPECT_TRUE(std::filesystem::is_fifo(dir / "pipestore"));
}

TEST(RegistryStoreTest, UpdatesBuildOnTheStoredContent) {
  TempDir dir;
  RegistryStore first(dir / "registry");
  ASSERT_TRUE(first.Update([](RegistryTree& t) {
    t.Create("S\\one")->SetDword("v", 1);
    return true;
  }));
  RegistryStore second(dir / "registry");
  ASSERT_TRUE(second.Update([](RegistryTree& t) {
    // The second object shares nothing with the first but the path, so this key can only have been
    // loaded from the file.
    EXPECT_NE(t.Find("S\\one"), nullptr);
    t.Create("S\\two")->SetString("v", "2");
    return true;
  }));
  RegistryTree tree;
  // The first object must see what the second wrote, which it would not if it kept its own tree.
  ASSERT_TRUE(first.Read(tree));
  EXPECT_EQ(tree.Find("S")->SubKeyNames(), (std::vector<std::string>{"one", "two"}));
}

TEST(RegistryStoreTest, ChangesReplaceTheStoreInsteadOfRewritingIt) {
  TempDir dir;
  const std::string path = dir / "registry";
  RegistryStore store(path);
  ASSERT_TRUE(store.Update([](RegistryTree& t) {
    t.Create("K")->SetDword("v", 1);
    return true;
  }));
  // The first store's file, held open: rewriting that file in place would show here, a
  // new file renamed over the store leaves it as it was.
  const std::string before = ReadFile(path);
  // An open descriptor keeps the old file alive after another is renamed over its name.
  const int old = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(old, 0);
  ASSERT_TRUE(store.Update([](RegistryTree& t) {
    t.Find("K")->SetDword("v", 2);
    t.Create("L")->SetString("s", std::string(100000, 'x'));
    return true;
  }));
  // One byte of room beyond the old size, so that a file that had grown reads longer than before
  // and fails the comparison.
  std::string held(before.size() + 1, '\0');
  // pread returns -1 on error; without the clamp the cast would turn that into a huge size.
  held.resize(static_cast<std::size_t>(std::max<ssize_t>(0, pread(old, held.data(), held.size(), 0))));
  close(old);
  EXPECT_EQ(held, before);
  RegistryTree tree;
  ASSERT_TRUE(store.Read(tree));
  EXPECT_EQ(tree.Find("K")->GetDword("v"), 2u);
  // The store keeps the user's settings to the user.
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(FolderNames(dir.path()), (std::vector<std::string>{"registry", "registry.lock"}));
}

TEST(RegistryStoreTest, AStoreBehindALinkStaysThereWithItsModeAndOtherNames) {
  // Settings kept elsewhere and linked into the configuration folder, as dotfile
  // managers do, with a second name and a mode of the user's choice.
  TempDir dir;
  std::filesystem::create_directory(dir / "kept");
  const std::string kept = dir / "kept/registry";
  ASSERT_TRUE(RegistryStore(kept).Update([](RegistryTree& t) {
    t.Create("K")->SetDword("v", 1);
    return true;
  }));
  // Not the 0600 a new store gets, so a mode that was not carried over shows.
  ASSERT_EQ(chmod(kept.c_str(), 0640), 0);
  // A hard link: both names lead to the same file until one of them is renamed over.
  ASSERT_EQ(link(kept.c_str(), (dir / "kept/backup").c_str()), 0);
  // A relative target is resolved from the link's own folder, so this leads to kept/registry.
  ASSERT_EQ(symlink("kept/registry", (dir / "registry").c_str()), 0);
  ASSERT_TRUE(RegistryStore(dir / "registry").Update([](RegistryTree& t) {
    t.Find("K")->SetDword("v", 2);
    return true;
  }));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "registry"));
  struct stat st;
  ASSERT_EQ(stat(kept.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // Unlike the plain store above, this one must keep its file: a rename would leave the backup
  // name with the old content.
  EXPECT_EQ(ReadFile(dir / "kept/backup"), ReadFile(kept));
  RegistryTree tree;
  ASSERT_TRUE(RegistryStore(kept).Read(tree));
  EXPECT_EQ(tree.Find("K")->GetDword("v"), 2u);
}

TEST(RegistryStoreTest, TheNextWriteRemovesTemporariesThatKilledWritesLeft) {
  TempDir dir;
  const std::string path = dir / "registry";
  ASSERT_TRUE(RegistryStore(path).Update([](RegistryTree& t) {
    t.Create("K")->SetDword("v", 1);
    return true;
  }));
  // What a write killed between making its temporary and renaming it leaves, long ago,
  // beside files the store does not own or that may be another writer's right now.
  struct Litter {
    const char* name;
    // "old" sets the times back an hour, "folder" makes a directory instead of a file, and
    // "removed" is what the next write is expected to do.
    bool old, folder, removed;
  };
  // Removal takes the store's name, a dot and exactly six letters or digits, on a regular file
  // that is old. Each row to be kept misses one condition: too recent, a folder, three characters,
  // seven characters, another store's name, or punctuation among the six.
  const Litter litter[] = {{"registry.Ab12Z9", true, false, true},   {"registry.zzzzzz", true, false, true},
                           {"registry.Xy34Q0", false, false, false}, {"registry.lock2x", true, true, false},
                           {"registry.bak", true, false, false},     {"registry.ABCDEFG", true, false, false},
                           {"other.Ab12Z9", true, false, false},     {"registry.a-b_c.", true, false, false}};
  for (const Litter& l : litter) {
    if (l.folder)
      ASSERT_TRUE(std::filesystem::create_directory(dir / l.name)) << l.name;
    else
      WriteFile(dir / l.name, std::string(1000, 'x'));
    if (l.old) {
      const timespec anHourAgo[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
      ASSERT_EQ(utimensat(AT_FDCWD, (dir / l.name).c_str(), anHourAgo, 0), 0) << l.name;
    }
  }
  // An old temporary name that points elsewhere is no temporary of ours either.
  ASSERT_EQ(symlink((dir / "registry.bak").c_str(), (dir / "registry.Sym123").c_str()), 0);

  RegistryTree unread;
  ASSERT_TRUE(RegistryStore(path).Read(unread));
  for (const Litter& l : litter) EXPECT_TRUE(std::filesystem::exists(dir / l.name)) << "reading removes nothing";
  // K exists, so the callback returns false and the update is declined; cleaning up goes with
  // writing only.
  EXPECT_TRUE(RegistryStore(path).Update([](RegistryTree& t) { return t.Find("K") == nullptr; }));
  for (const Litter& l : litter) EXPECT_TRUE(std::filesystem::exists(dir / l.name)) << "nothing was written";

  ASSERT_TRUE(RegistryStore(path).Update([](RegistryTree& t) {
    t.Find("K")->SetDword("v", 2);
    return true;
  }));
  for (const Litter& l : litter) EXPECT_EQ(std::filesystem::exists(dir / l.name), !l.removed) << l.name;
  // A check that followed this link would find registry.bak, an hour-old regular file, and remove
  // the link.
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "registry.Sym123"));
  RegistryTree tree;
  ASSERT_TRUE(RegistryStore(path).Read(tree));
  EXPECT_EQ(tree.Find("K")->GetDword("v"), 2u);
}

TEST(RegistryStoreTest, DefaultPathIsInTheUsersConfigurationFolder) {
  ScopedEnv home("HOME", "/home/someone");
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", "/xdg/config");
    EXPECT_EQ(RegistryStore::DefaultPath(), "/xdg/config/crviewer/registry");
  }
  {
    // The XDG rules have relative paths ignored, so the folder under HOME is used as if the
    // variable were not set.
    ScopedEnv xdg("XDG_CONFIG_HOME", "relative/ignored");
    EXPECT_EQ(RegistryStore::DefaultPath(), "/home/someone/.config/crviewer/registry");
  }
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_EQ(RegistryStore::DefaultPath(), "/home/someone/.config/crviewer/registry");
    EXPECT_EQ(RegistryStore().Path(), "/home/someone/.config/crviewer/registry");
  }
}

}  // namespace

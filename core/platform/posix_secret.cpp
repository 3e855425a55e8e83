// Linux data protection: see posix_secret.h.
#include "core/platform/posix_secret.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include "core/platform/platform.h"

namespace torvan::platform {
namespace posixsecret {
namespace {

namespace fs = std::filesystem;

// Encrypts small secrets for storage with AES-256-GCM, under a random key kept in a file only this
// user can open. Protect and Unprotect first work out a Binding (key folder, user id, machine id),
// then load the key and run the cipher. The two ids are not secret and add no strength to the key;
// they are authenticated with the data, so a blob fails to open under other ids. A blob is the
// format byte, the nonce, the ciphertext and the tag, in that order. The key file is created on
// first use by either direction.
constexpr unsigned char kFormat = 1;
constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
constexpr const char* kKeyName = "secret.key";
// What the blobs are for; bound in, so a blob of another purpose never opens.
constexpr std::string_view kPurpose = "Torvan Clipmere";

Error SysError(const std::string& what, int err) { return NewError(what + ": " + std::strerror(err)); }

// Closes on each return path, which the reading and writing of the key rely on for their many
// early exits.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int Get() const { return fd_; }

 private:
  int fd_;
};

// Key bytes, wiped when they go.
struct Key {
  std::array<unsigned char, kKeySize> Bytes{};
  Key() = default;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() { OPENSSL_cleanse(Bytes.data(), Bytes.size()); }
};

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// XDG_CONFIG_HOME wins when absolute, then HOME. The password database is asked only when HOME is
// empty; a relative HOME is an error and doesn't fall back to it.
Result<fs::path> ConfigDir() {
  if (std::string xdg = Env("XDG_CONFIG_HOME"); !xdg.empty() && fs::path(xdg).is_absolute()) return fs::path(xdg);
  std::string home = Env("HOME");
  if (home.empty()) {
    std::vector<char> buf(16384);
    struct passwd pw {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir) {
      home = found->pw_dir;
    }
  }
  if (home.empty() || !fs::path(home).is_absolute()) return NewError("the user's home folder is not known");
  return fs::path(home) / ".config";
}

// Takes the first line of the first file that yields text, with trailing blanks removed. The id
// must stay the same between calls, since a different one makes existing blobs fail to open.
Result<std::string> MachineID() {
  for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    std::ifstream in(path);
    std::string id;
    if (in && std::getline(in, id)) {
      while (!id.empty() && (id.back() == ' ' || id.back() == '\r' || id.back() == '\t')) id.pop_back();
      if (!id.empty()) return id;
    }
  }
  return NewError("the machine id could not be read");
}

// Checks that `st` is ours, of the right kind and closed to everyone else.
Error CheckOwned(const struct stat& st, bool dir, const fs::path& path) {
  // The kind is checked before owner and mode, so the message names the first thing that is wrong.
  if (dir ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) {
    return NewError(path.string() + " is not a " + (dir ? "folder" : "file"));
  }
  if (st.st_uid != ::geteuid()) return NewError(path.string() + " belongs to another user");
  // Any bit for group or others is refused: 0600 & 077 is 0, while 0644 & 077 is 044. The mode is
  // reported, not repaired.
  if ((st.st_mode & 077) != 0) return NewError(path.string() + " can be opened by other users");
  return {};
}

// Opens the key folder (creating it 0700 with its parents), refusing a link
// or a folder that is not ours alone.
Result<int> OpenKeyDir(const fs::path& dir) {
  if (Error err = MakeOwnerOnlyDirs(dir)) return err;
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return SysError("could not open " + dir.string(), errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return SysError("could not check " + dir.string(), e);
  }
  if (Error err = CheckOwned(st, true, dir)) {
    ::close(fd);
    return err;
  }
  return fd;
}

// Reads the key file; ENOENT when there is none yet.
Error ReadKey(int dirFd, const fs::path& path, Key& key, bool& missing) {
  missing = false;
  // O_NONBLOCK keeps the open from hanging on a named pipe, which the check for a regular file
  // then refuses.
  Fd fd(::openat(dirFd, kKeyName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.Get() < 0) {
    if (errno == ENOENT) {
      missing = true;
      return {};
    }
    if (errno == ELOOP) return NewError(path.string() + " is a link");
    return SysError("could not open " + path.string(), errno);
  }
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) return SysError("could not check " + path.string(), errno);
  if (Error err = CheckOwned(st, false, path)) return err;
  if (st.st_size != static_cast<off_t>(kKeySize)) return NewError(path.string() + " is not a key");
  size_t got = 0;
  while (got < kKeySize) {
    ssize_t n = ::read(fd.Get(), key.Bytes.data() + got, kKeySize - got);
    if (n < 0 && errno == EINTR) continue;
    // End of file counts as failure too: the size was right a moment ago, so the file has been
    // shortened since.
    if (n <= 0) return NewError("could not read " + path.string());
    got += static_cast<size_t>(n);
  }
  return {};
}

// Makes a new key file: written in full under a temporary name, then linked
// to its name, which fails when another process got there first.
Error CreateKey(int dirFd, const fs::path& path) {
  Key fresh;
  std::array<unsigned char, 8> tag{};
  if (RAND_bytes(fresh.Bytes.data(), kKeySize) != 1 || RAND_bytes(tag.data(), tag.size()) != 1) {
    return NewError("the system's random source failed");
  }
  std::string tmp = std::string(kKeyName) + ".";
  // Writes each random byte as two hex digits, 0x3f as "3f", so 8 bytes give a 16-digit part that
  // keeps processes from sharing a temporary name.
  for (unsigned char c : tag) tmp += "0123456789abcdef"[c >> 4], tmp += "0123456789abcdef"[c & 15];
  tmp += ".tmp";
  {
    Fd fd(::openat(dirFd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.Get() < 0) return SysError("could not create " + path.string(), errno);
    size_t put = 0;
    while (put < kKeySize) {
      ssize_t n = ::write(fd.Get(), fresh.Bytes.data() + put, kKeySize - put);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        int e = errno;
        ::unlinkat(dirFd, tmp.c_str(), 0);
        return SysError("could not write " + path.string(), e);
      }
      put += static_cast<size_t>(n);
    }
    // Synced before the link, so that after a crash the final name doesn't lead to an empty or
    // partial key.
    if (::fsync(fd.Get()) != 0) {
      int e = errno;
      ::unlinkat(dirFd, tmp.c_str(), 0);
      return SysError("could not write " + path.string(), e);
    }
  }
  // linkat never replaces an existing name, whereas rename would overwrite a key already in use
  // and make its blobs unreadable.
  int linked = ::linkat(dirFd, tmp.c_str(), dirFd, kKeyName, 0);
  // Saved at once because unlinkat may change errno. The temporary name goes in either case; after
  // a successful link the file lives on under its real name.
  int e = errno;
  ::unlinkat(dirFd, tmp.c_str(), 0);
  if (linked != 0 && e != EEXIST) return SysError("could not create " + path.string(), e);
  ::fsync(dirFd);
  return {};
}

// Read, create if missing, read again. The second read picks up whichever key got the name, so
// processes starting together end up with the same one. If the key file is deleted, a new key is
// made here and blobs from the old one no longer open.
Error LoadKey(const fs::path& dir, Key& key) {
  auto dirFd = OpenKeyDir(dir);
  if (!dirFd) return dirFd.Err();
  // Takes over the descriptor, and the file calls below work relative to it, so they all act on
  // the folder that was checked.
  Fd guard(*dirFd);
  const fs::path path = dir / kKeyName;
  bool missing = false;
  if (Error err = ReadKey(guard.Get(), path, key, missing)) return err;
  if (!missing) return {};
  if (Error err = CreateKey(guard.Get(), path)) return err;
  if (Error err = ReadKey(guard.Get(), path, key, missing)) return err;
  if (missing) return NewError("could not create " + path.string());
  return {};
}

// Writes a four-byte big-endian length before the bytes. Without it "ab" then "c" would equal "a"
// then "bc"; with it, each list of fields has its own encoding.
void AppendField(std::string& out, std::string_view field) {
  uint32_t n = static_cast<uint32_t>(field.size());
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((n >> shift) & 0xff);
  out += field;
}

// Both directions must build the same bytes, so a change to the order or content of the fields
// makes existing blobs unreadable. User id 1000 is added as the text "1000", giving 00 00 00 04
// and four digits.
std::string AdditionalData(const Binding& b) {
  std::string aad;
  AppendField(aad, std::string(1, static_cast<char>(kFormat)));
  AppendField(aad, kPurpose);
  AppendField(aad, std::to_string(b.UserID));
  AppendField(aad, b.MachineID);
  return aad;
}

struct CtxDeleter {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxDeleter>;

int Len(size_t n) { return static_cast<int>(n); }

}  // namespace

Result<Binding> CurrentBinding() {
  auto config = ConfigDir();
  if (!config) return config.Err();
  auto machine = MachineID();
  if (!machine) return machine.Err();
  Binding b;
  b.KeyDir = *config / "Torvan" / "keys";
  b.UserID = static_cast<uint32_t>(::geteuid());
  b.MachineID = *machine;
  return b;
}

Result<std::string> ProtectWith(const Binding& binding, std::string_view plain) {
  if (plain.empty()) return std::string();
  // The cap of 1 GiB keeps the length within the int that the cipher calls take.
  if (plain.size() > (1u << 30)) return NewError("too much data to protect");
  Key key;
  if (Error err = LoadKey(binding.KeyDir, key)) return Wrap(err, "could not protect the data");
  const std::string aad = AdditionalData(binding);

  // The full size is known beforehand because GCM adds no padding: 5 bytes of text give 1 + 12 + 5
  // + 16 = 34.
  std::string out(1 + kNonceSize + plain.size() + kTagSize, '\0');
  auto* bytes = reinterpret_cast<unsigned char*>(out.data());
  bytes[0] = kFormat;
  unsigned char* nonce = bytes + 1;
  unsigned char* cipher = nonce + kNonceSize;
  // A fresh nonce for each call is essential: using one twice with the same key breaks GCM's
  // secrecy and its protection against changes.
  if (RAND_bytes(nonce, kNonceSize) != 1) return NewError("could not protect the data: the random source failed");

  Ctx ctx(EVP_CIPHER_CTX_new());
  int n = 0;
  int tail = 0;
  // The && chain stops at the first failure. The cipher and nonce length are set before the key
  // and nonce, the additional data goes in before the text, and the tag can be fetched only after
  // the final step.
  bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, Len(kNonceSize), nullptr) == 1 &&
            EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.Bytes.data(), nonce) == 1 &&
            EVP_EncryptUpdate(ctx.get(), nullptr, &n, reinterpret_cast<const unsigned char*>(aad.data()),
                              Len(aad.size())) == 1 &&
            EVP_EncryptUpdate(ctx.get(), cipher, &n, reinterpret_cast<const unsigned char*>(plain.data()),
                              Len(plain.size())) == 1 &&
            EVP_EncryptFinal_ex(ctx.get(), cipher + n, &tail) == 1 &&
            static_cast<size_t>(n + tail) == plain.size() &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, Len(kTagSize), cipher + plain.size()) == 1;
  if (!ok) return NewError("could not protect the data: the cipher failed");
  return out;
}

Result<std::string> UnprotectWith(const Binding& binding, std::string_view blob) {
  if (blob.empty()) return std::string();
  // Anything shorter than 29 bytes can't hold the format byte, nonce and tag, so the subtraction
  // for cipherLen below can't wrap round.
  if (blob.size() < 1 + kNonceSize + kTagSize || static_cast<unsigned char>(blob[0]) != kFormat) {
    return NewError("the protected data is not in a known form");
  }
  Key key;
  if (Error err = LoadKey(binding.KeyDir, key)) return Wrap(err, "could not unprotect the data");
  const std::string aad = AdditionalData(binding);

  const auto* bytes = reinterpret_cast<const unsigned char*>(blob.data());
  const unsigned char* nonce = bytes + 1;
  const unsigned char* cipher = nonce + kNonceSize;
  const size_t cipherLen = blob.size() - 1 - kNonceSize - kTagSize;
  // Copied because the control call takes a non-const pointer, while the blob is read-only.
  std::vector<unsigned char> tag(cipher + cipherLen, cipher + cipherLen + kTagSize);

  std::string out(cipherLen, '\0');
  auto* plain = reinterpret_cast<unsigned char*>(out.data());
  Ctx ctx(EVP_CIPHER_CTX_new());
  int n = 0;
  int tail = 0;
  // The tag has to be set before the final step, which is where it is compared; until then the
  // decrypted text is unverified. With no ciphertext, n still holds the length of the additional
  // data, so the last call uses offset 0 instead.
  bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, Len(kNonceSize), nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.Bytes.data(), nonce) == 1 &&
            EVP_DecryptUpdate(ctx.get(), nullptr, &n, reinterpret_cast<const unsigned char*>(aad.data()),
                              Len(aad.size())) == 1 &&
            (cipherLen == 0 || EVP_DecryptUpdate(ctx.get(), plain, &n, cipher, Len(cipherLen)) == 1) &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, Len(kTagSize), tag.data()) == 1 &&
            EVP_DecryptFinal_ex(ctx.get(), plain + (cipherLen == 0 ? 0 : n), &tail) == 1;
  if (!ok) {
    // Text that failed the check is wiped and not returned. GCM can't tell the causes apart, so a
    // wrong key, user, machine or altered byte all give this one message.
    OPENSSL_cleanse(out.data(), out.size());
    return NewError("the protected data was changed, or was made by another user or on another computer");
  }
  return out;
}

}  // namespace posixsecret

Result<std::string> Protect(std::string_view plain) {
  // Empty input stays empty before any lookup, so it works even without a home folder or machine
  // id, and no key is created for it.
  if (plain.empty()) return std::string();
  auto b = posixsecret::CurrentBinding();
  if (!b) return Wrap(b.Err(), "could not protect the data");
  return posixsecret::ProtectWith(*b, plain);
}

Result<std::string> Unprotect(std::string_view blob) {
  if (blob.empty()) return std::string();
  auto b = posixsecret::CurrentBinding();
  if (!b) return Wrap(b.Err(), "could not unprotect the data");
  return posixsecret::UnprotectWith(*b, blob);
}

}  // namespace torvan::platform

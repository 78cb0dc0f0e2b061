#include "xattr_ops.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kernel_view.h"

namespace pelidor::mount {
namespace {

constexpr std::string_view kTrustedPrefix = "trusted.";

void ReplySized(fuse_req_t req, const void* data, size_t length, size_t size) {
  if (size == 0) return void(fuse_reply_xattr(req, length));
  if (size < length) return void(fuse_reply_err(req, ERANGE));
  fuse_reply_buf(req, static_cast<const char*>(data), length);
}

}  // namespace

// One system call, where libcap would be a new dependency for it alone.
bool HasSysAdmin(pid_t tid) {
  if (tid <= 0) return false;
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, tid};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  return (data[CAP_SYS_ADMIN / 32].effective & (1u << (CAP_SYS_ADMIN % 32))) != 0;
}

void ServeGetXattr(fuse_req_t req, MountContext& context, fuse_ino_t node, const char* name, size_t size) {
  // "Never ask again": the kernel then answers every later getxattr itself
  // (ENODATA for ACLs, EOPNOTSUPP for the rest, as Linux does on a disk
  // mounted without user_xattr), saving a round trip per file on a disk
  // that holds no attribute at all.
  if (!context.volume.HoldsAttributes()) return void(fuse_reply_err(req, ENOSYS));
  std::optional<ObjectStat> object = context.table.Find(node);
  if (!object) return void(fuse_reply_err(req, ESTALE));
  Result<std::vector<uint8_t>> value = context.volume.ReadAttribute(*object, name);
  if (!value) return void(fuse_reply_err(req, value.error() == Error::NotFound ? ENODATA : ErrnoOf(value.error())));
  ReplySized(req, value->data(), value->size(), size);
}

void ServeListXattr(fuse_req_t req, MountContext& context, fuse_ino_t node, size_t size) {
  std::optional<ObjectStat> object = context.table.Find(node);
  if (!object) return void(fuse_reply_err(req, ESTALE));
  Result<std::vector<std::string>> names = context.volume.AttributeNames(*object);
  if (!names) return void(fuse_reply_err(req, ErrnoOf(names.error())));
  std::optional<bool> privileged;  // asked only when a trusted name is there
  std::string list;
  for (const std::string& name : *names) {
    if (name.starts_with(kTrustedPrefix)) {
      if (!privileged) privileged = HasSysAdmin(fuse_req_ctx(req)->pid);
      if (!*privileged) continue;
    }
    list.append(name).push_back('\0');
  }
  ReplySized(req, list.data(), list.size(), size);
}

}  // namespace pelidor::mount

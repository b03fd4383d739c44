#pragma once

#include <stdexcept>
#include <string>

namespace uvra::workspace {

// An operation on a workspace that cannot be done as asked. The message is
// meant for the user as is; the reason decides how it is answered.
class Refusal : public std::runtime_error {
public:
    enum class Reason { Invalid, Forbidden, NotFound, Conflict };
    Refusal(Reason reason, const std::string& message) : std::runtime_error(message), reason_(reason) {}
    Reason reason() const noexcept { return reason_; }

private:
    Reason reason_;
};

inline constexpr const char* kInvalidPath = "路径无效";
inline constexpr const char* kNotFound = "文件不存在或已被删除";
inline constexpr const char* kNameTaken = "已存在同名文件";
inline constexpr const char* kSyncedReadOnly = "同步文件夹只读，请在本地文件夹中修改";
inline constexpr const char* kSharedAdminsOnly = "只有管理员可以修改共享文件夹";
inline constexpr const char* kNoSharedFolder = "没有共享文件夹";

}  // namespace uvra::workspace

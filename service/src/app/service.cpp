#include "app/service.hpp"

#include "api/routes.hpp"

namespace uvra::app {

namespace {

const std::filesystem::path& ensure_folder(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);  // throws filesystem_error with the reason
    return folder;
}

std::optional<http::PageFiles> page_files(const std::optional<std::filesystem::path>& page_dir) {
    if (!page_dir) return std::nullopt;
    return http::PageFiles(*page_dir);
}

}  // namespace

Service::Service(const ServiceConfig& config)
    : database_(ensure_folder(config.data_dir)), server_(api::make_router(database_), page_files(config.page_dir)) {}

}  // namespace uvra::app

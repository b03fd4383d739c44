#pragma once

#include "api/context.hpp"
#include "http/router.hpp"

namespace uvra::api {

// POST /workspace/search {query} → {filename: section, content: section},
// section {matches: [{path, root "mine"|"shared", lineNumber, line}], total,
// hasMore}: names and text lines holding the query, in the caller's own root
// and their tenant's shared one, within workspace::SearchLimits. 400
// "请输入搜索内容" for an empty or blank query.
void register_workspace_search_routes(http::Router& router, const ApiContext& api);

}  // namespace uvra::api

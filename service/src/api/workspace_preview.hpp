#pragma once

#include <memory>

#include "api/context.hpp"
#include "http/router.hpp"
#include "preview/spreadsheet_converter.hpp"

namespace uvra::api {

// Spreadsheets shown as PDF:
//   GET /workspace/preview-xlsx with one of
//     `path`             a file of the caller's own workspace,
//     `session`, `part`  an attachment of a conversation the caller reads,
//     `url`              a file URL of this service (/workspace/serve, /workspace/shared/serve, either
//                        attachment form, or a document's file in either form, api/documents.hpp);
//                        only its path and query are read, nothing is fetched,
//   each with `token`. Answers the PDF inline, or `error`: 400 for anything that is not a spreadsheet
//   (xlsx, xls, ods, csv) of this service, 413 too large, 422 not convertible, 503 no office suite,
//   504 time-out. Access is checked exactly as the route serving the file checks it.
void register_workspace_preview_routes(http::Router& router, const ApiContext& api,
                                       std::shared_ptr<preview::SpreadsheetConverter> converter);

}  // namespace uvra::api

/*
 * Builds a document's path by joining the documents folder with an id that checked_issued_id
 * throws on unless plain.
 */
#include "files/document_folder.hpp"

#include "files/issued_id.hpp"

namespace uvra::files {

std::filesystem::path DocumentFolder::file(std::string_view id) const { return root_ / checked_issued_id(id); }

}  // namespace uvra::files

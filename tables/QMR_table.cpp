#include "QMR_table.h"

// Skeleton; the full table follows.
std::span<const TableRow> qmr_table_rows() { return {}; }
CodeList qmr_code_list() { return {}; }

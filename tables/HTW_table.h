#pragma once

#include "tables/QMR_table.h"

#include <span>

// The HTW drive's own 251 parameters, keyed by F-codes ("F", group and index as two decimal
// digits each), in record-map order: groups 00 to 09, each by ascending index. The family has
// no descriptions: every row's description is null.
std::span<const TableRow> htw_f_rows();

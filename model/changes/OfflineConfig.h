#pragma once

// A configuration file prepared at the desk, without a drive: the parameter set starts from the
// series file (factory values and limits), the file's values go into the edit column, judged line by
// line as the import judges them, and the edit column is what gets saved again.

#include "model/files/ConfigFile.h"
#include "model/series/DriveSeries.h"
#include "model/base/OrderedMap.h"
#include "tables/ParamRecord.h"

#include <QIODevice>

// Replaces `records` by the series' set and loads the file into its edit column as the import
// does (the same bad lines, the same summary). Without a drive, the drive value of every
// parameter is its factory value, so the edit column differs where the file departs from the
// factory. Read-only parameters keep the file's value in their edit slot, so that saving the
// edit column gives the file back; a device that cannot be read again (a pipe) leaves them at
// their table value.
ConfigImportResult open_offline(QIODevice& in, OrderedMap<ParamRecord>& records,
                                const DriveSeries& series);

// Writes the edit column in the configuration-file format: what the engineer has prepared.
bool write_edit_column(QIODevice& out, const CodeList& codes,
                       const OrderedMap<ParamRecord>& records, QString* error = nullptr);

// Connecting after working without a drive, with the file's values kept: the edit column of
// every writable parameter takes the file's value over the drive's, and the limits follow.
void keep_file_edits(OrderedMap<ParamRecord>& from_drive, const OrderedMap<ParamRecord>& file);

// Without a drive, "changed" means what the file changes from the factory: the records with
// the edit column in the drive's place, for the filter.
OrderedMap<ParamRecord> edits_as_drive_values(OrderedMap<ParamRecord> records);

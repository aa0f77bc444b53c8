// The input row that an algorithm is handling: its number among all rows
// of the input, and where it lies in the files.
//
// An algorithm sees a row's values and its key, not its place. Two things
// need the place: the layout checks of the network inputs, which must know
// whether two rows of one node or caller are neighbours in the file even
// when the rows between them went to other processes (scan type 5), and
// the messages that name a bad row the way the dataset's own value checks
// name it (the file or part, the row counted from 1 in it, its byte
// offset), the same whatever the number of processes.
//
// The input dataset that delivers a pass's rows (QELAXBinaryInputDataset)
// becomes the source when the pass's scan type is set and stops being it
// when it is deleted; it keeps the number of the row it delivers in a
// counter that qelaxCurrentInputRow reads (one load per row). Without a
// source (rows handed to an algorithm directly, as the unit tests do) the
// row number is 0, and a place names the input file and "row 0".
//
// Users: the diffusion analysis and the group analysis (their layout
// checks and error 2305), the input dataset (the source).
#ifndef QELAX_INPUTROW_H
#define QELAX_INPUTROW_H

#include <cstdint>
#include <string>

// Where row `row` (1-based, among all rows of the input) lies: the file
// (or part) that holds it, the row's number counted from 1 in that file and
// its byte offset there.
typedef void (*QELAXInputRowLocator)(const void* source, int64_t row, std::string& file,
                                     int64_t& rowInFile, int64_t& offset);

// The source's counter; null without a source.
extern const int64_t* qelaxInputRowCounter;

// Makes `source` the source: `counter` holds the 1-based number of the row
// it delivers, `locator` places a row.
void qelaxSetInputRowSource(const void* source, const int64_t* counter,
                            QELAXInputRowLocator locator);
// Forgets `source` when it is the source (a dataset being deleted).
void qelaxClearInputRowSource(const void* source);

// The 1-based number of the row being handled among all rows of the
// input; 0 without a source.
inline int64_t qelaxCurrentInputRow() {
  return qelaxInputRowCounter != nullptr ? *qelaxInputRowCounter : 0;
}

// "Row <n> at byte offset <o>" for row `row` (n counted from 1 in its file
// or part), with that file in `file`; without a source "row <row>" and
// the input file name (qelaxInputFileName).
std::string qelaxInputRowPlace(int64_t row, std::string& file);

#endif

// MPI for a whole test binary: tests that write files through MPI-IO or
// read through the input dataset need MPI started once before the first
// test and finalized after the last. Including this header registers it.
// Users: the dataset, per-worker file output and kernel data run tests.
#ifndef QELAX_MPITEST_H
#define QELAX_MPITEST_H

#define MPICH_SKIP_MPICXX 1
#define OMPI_SKIP_MPICXX 1
#include <mpi.h>

#include <gtest/gtest.h>

class QELAXMpiTestEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { MPI_Init(nullptr, nullptr); }
  void TearDown() override { MPI_Finalize(); }
};

// One registration per test binary, however many files include this.
inline ::testing::Environment* const qelaxMpiTestEnvironment =
    ::testing::AddGlobalTestEnvironment(new QELAXMpiTestEnvironment);

#endif

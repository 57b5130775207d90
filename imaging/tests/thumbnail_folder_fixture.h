#pragma once
// Thumbnails made for real: the picture loaders installed, a program folder of the test's own whose
// album folder exists (the thumbnail cache is made one level below it), and a folder for the pictures.

#include <gtest/gtest.h>

#include <QDir>
#include <QString>
#include <QTemporaryDir>

#include "imaging/install.h"
#include "platform/paths.h"
#include "tests/support/test_support.h"

namespace tarsel::test {

class ThumbnailFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallPictureLoaders();
    SetExecutableBaseNameForTesting("Tarsel");
    QDir().mkpath(WorkFolder());
  }
  void TearDown() override { SetExecutableBaseNameForTesting(QString()); }
  QString Pic(const QString& name) const { return dir_.path() + "/" + name; }

  ScopedProgramFolder program_;
  QTemporaryDir dir_;
};

}  // namespace tarsel::test

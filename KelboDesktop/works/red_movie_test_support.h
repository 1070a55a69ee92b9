// For the preview tests: a short movie made by the ffmpeg program, plain
// red so that a test can tell its frames from a blank surface.
#pragma once

#include <gtest/gtest.h>

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace works::testing {

// A red movie of 320 × 180 and 0.4 s at 25 frames per second, written as
// `name` in `folder`; its path.
inline QString redMovie(const QTemporaryDir& folder, const QString& name) {
  const QString path = folder.filePath(name);
  QProcess ffmpeg;
  ffmpeg.start(QStringLiteral("ffmpeg"),
               {"-loglevel", "error", "-y", "-f", "lavfi", "-i", "color=c=red:s=320x180:r=25:d=0.4",
                "-pix_fmt", "yuv420p", "-c:v", "mpeg4", "-q:v", "2", path});
  EXPECT_TRUE(ffmpeg.waitForFinished(30000));
  EXPECT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
  return path;
}

}  // namespace works::testing

// For the work movie tests: red movies with a 440 Hz tone, made by the
// ffmpeg program (which writes the index after the media data), and a file
// of garbage, served by the local service under paths of their own.
#pragma once

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <string>

#include "local_service.h"

namespace works::testing {

// Writes its files into a temporary folder while it is constructed and registers each with the
// service by path. The folder goes with the object, so keep the object for as long as the service
// may be asked for the movies.
class ServedMovies {
 public:
  // 3 s and 1 s of 320 × 180.
  static constexpr const char* kLong = "/movies/long.mp4";
  static constexpr const char* kShort = "/movies/short.mp4";
  static constexpr const char* kGarbage = "/movies/garbage.mp4";

  explicit ServedMovies(local_service::Service& service) {
    service.serveFile(kLong, movie("long.mp4", 3));
    service.serveFile(kShort, movie("short.mp4", 1));
    const QString garbage = folder_.filePath(QStringLiteral("garbage.mp4"));
    QFile file(garbage);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    // One byte repeated 20000 times holds no container to open, so the download succeeds and the
    // demuxer fails.
    file.write(QByteArray(20000, '\x5a'));
    file.close();
    service.serveFile(kGarbage, garbage.toStdString());
  }

 private:
  // Runs ffmpeg and waits for it, then returns the path of the finished file. Failures are
  // EXPECTs, so the test is marked failed but the path is still returned.
  std::string movie(const QString& name, int seconds) {
    const QString path = folder_.filePath(name);
    const QString length = QString::number(seconds);
    QProcess ffmpeg;
    // The arguments go to ffmpeg without a shell, so a path with spaces needs no quoting. At 25
    // frames a second, 3 s makes 75 frames.
    ffmpeg.start(QStringLiteral("ffmpeg"), {"-loglevel",
                                            "error",
                                            "-y",
                                            "-f",
                                            "lavfi",
                                            "-i",
                                            "color=c=red:s=320x180:r=25:d=" + length,
                                            "-f",
                                            "lavfi",
                                            "-i",
                                            "sine=frequency=440:duration=" + length,
                                            "-pix_fmt",
                                            "yuv420p",
                                            "-c:v",
                                            "mpeg4",
                                            "-q:v",
                                            "2",
                                            "-c:a",
                                            "aac",
                                            "-shortest",
                                            path});
    // False when ffmpeg cannot be started or takes longer than 30 s.
    EXPECT_TRUE(ffmpeg.waitForFinished(30000));
    EXPECT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
    return path.toStdString();
  }

  QTemporaryDir folder_;
};

}  // namespace works::testing

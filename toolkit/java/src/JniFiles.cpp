// natives for files and streams

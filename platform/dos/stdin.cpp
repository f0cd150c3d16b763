// standard input

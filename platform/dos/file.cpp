// drive B

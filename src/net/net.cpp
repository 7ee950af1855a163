// Translation unit that keeps the net library non-empty.

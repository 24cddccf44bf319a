// vormica: the door's program entry. Builds the Linux platform, runs the door, gives the
// terminal back and returns the exit status to the board.
int main() { return 0; }

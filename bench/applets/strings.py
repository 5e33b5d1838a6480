# The twin of strings.kvs: fifty thousand lines built by concatenating numbers.
def main():
    total = 0
    line = None
    for i in range(1, 50001):
        line = str(i) + ": " + str(i * i) + " " + str(i % 97)
        total = total + len(line)
    print(total, line)


main()

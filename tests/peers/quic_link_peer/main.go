// quic_link_peer: an independent QUIC peer for the host's link tests, written from the wire
// format: QUIC v1 with TLS 1.3 and the application protocol "vexo-quic/1"; every link channel
// is one unidirectional stream per direction whose first byte is the channel byte (0 to 10);
// the host's session stream uses channel byte 6 and its image stream channel byte 4; the
// connection's channel binding is 32 bytes of the TLS exporter with the label
// "EXPORTER-vexo-quic-binding" and an empty context.
//
// It connects to --addr and runs one --mode, printing result lines on standard output:
//   handshake  EXPORTER <64 hex digits>, then waits for the host to close: CLOSED <code>
//   alpn       connects offering only --alpn (no ALPN extension at all when it is empty); prints
//              REFUSED <error> or CONNECTED
//   unknown    opens a stream whose first byte is 11; prints CLOSED <code>
//   duplicate  opens two streams of channel 6 (the first finished); prints CLOSED <code>
//   bulk       reads --bytes bytes of channel 6 and prints SHA6 <hex> <bytes>, then sends "ok"
//              on channel 6; reads channel 4 to its end meanwhile and prints BYTES4 <bytes>
//   idle       MaxIdleTimeout --idle-ms, no keep-alive; waits --wait-ms, prints ALIVE or ENDED <error>
//   send       writes --bytes bytes (byte i is i mod 251) on channel 6 and finishes the stream,
//              as far as the host's flow control lets it; prints SENT <bytes>, then waits for the
//              host to close: CLOSED <code>
//
// With --relay-tag (16 hex digits) --addr is a relay: the connection runs through relay data
// frames with that session tag (relay_conn.go).
package main

import (
	"context"
	"crypto/sha256"
	"crypto/tls"
	"encoding/hex"
	"errors"
	"flag"
	"fmt"
	"io"
	"os"
	"sync"
	"time"

	quic "github.com/lucas-clemente/quic-go"
)

const bindingLabel = "EXPORTER-vexo-quic-binding"

func main() {
	addr := flag.String("addr", "127.0.0.1:21118", "host address")
	mode := flag.String("mode", "handshake", "test mode")
	alpn := flag.String("alpn", "vexo-quic/1", "application protocol to offer")
	idleMs := flag.Int("idle-ms", 0, "idle timeout in ms (0: quic-go default)")
	waitMs := flag.Int("wait-ms", 3000, "how long the idle mode waits")
	bulkBytes := flag.Int64("bytes", 0, "how many bytes the bulk mode reads (the send mode writes) on channel 6")
	relayTag := flag.String("relay-tag", "", "session tag: reach the host through the relay at --addr")
	flag.Parse()

	var protos []string
	if *alpn != "" {
		protos = []string{*alpn}
	}
	tlsConf := &tls.Config{
		InsecureSkipVerify: true, // the host's certificate is made per endpoint and never checked
		NextProtos:         protos,
		ServerName:         "zanur-link",
		MinVersion:         tls.VersionTLS13,
	}
	conf := &quic.Config{HandshakeIdleTimeout: 5 * time.Second}
	if *idleMs > 0 {
		conf.MaxIdleTimeout = time.Duration(*idleMs) * time.Millisecond
	}
	ctx, cancel := context.WithTimeout(context.Background(), 60*time.Second)
	defer cancel()
	var conn quic.Connection
	var err error
	if *relayTag != "" {
		relayed, rerr := dialRelay(*addr, *relayTag)
		if rerr != nil {
			fail("relay: %v", rerr)
		}
		conn, err = quic.DialContext(ctx, relayed, relayed.relay, "zanur-link", tlsConf, conf)
	} else {
		conn, err = quic.DialAddrContext(ctx, *addr, tlsConf, conf)
	}
	if err != nil {
		if *mode == "alpn" {
			fmt.Println("REFUSED", err)
			return
		}
		fail("dial: %v", err)
	}
	switch *mode {
	case "alpn":
		fmt.Println("CONNECTED")
		conn.CloseWithError(0, "")
	case "handshake":
		state := conn.ConnectionState().TLS
		ekm, err := state.ExportKeyingMaterial(bindingLabel, nil, 32)
		if err != nil {
			fail("export: %v", err)
		}
		fmt.Println("EXPORTER", hex.EncodeToString(ekm))
		waitClosed(conn)
	case "unknown":
		s, err := conn.OpenUniStream()
		if err != nil {
			fail("open: %v", err)
		}
		s.Write([]byte{11, 'x'})
		waitClosed(conn)
	case "duplicate":
		first, _ := conn.OpenUniStream()
		first.Write([]byte{6, 'a'})
		first.Close()
		time.Sleep(200 * time.Millisecond)
		second, _ := conn.OpenUniStream()
		second.Write([]byte{6, 'b'})
		waitClosed(conn)
	case "bulk":
		bulk(ctx, conn, *bulkBytes)
	case "send":
		s, err := conn.OpenUniStream()
		if err != nil {
			fail("open: %v", err)
		}
		data := make([]byte, 1+*bulkBytes)
		data[0] = 6
		for i := range data[1:] {
			data[1+i] = byte(i % 251)
		}
		if _, err := s.Write(data); err != nil {
			fail("write: %v", err)
		}
		s.Close()
		fmt.Println("SENT", *bulkBytes)
		waitClosed(conn)
	case "idle":
		select {
		case <-conn.Context().Done():
			fmt.Println("ENDED", closeError(conn))
		case <-time.After(time.Duration(*waitMs) * time.Millisecond):
			fmt.Println("ALIVE")
			conn.CloseWithError(0, "")
		}
	default:
		fail("unknown mode %q", *mode)
	}
}

// bulk reads `want` bytes of the host's channel 6 while counting what arrives on channel 4.
func bulk(ctx context.Context, conn quic.Connection, want int64) {
	var wg sync.WaitGroup
	var count4 int64
	done6 := make(chan struct{})
	for i := 0; i < 2; i++ {
		s, err := conn.AcceptUniStream(ctx)
		if err != nil {
			fail("accept: %v", err)
		}
		first := make([]byte, 1)
		if _, err := io.ReadFull(s, first); err != nil {
			fail("channel byte: %v", err)
		}
		wg.Add(1)
		switch first[0] {
		case 6:
			go func(s quic.ReceiveStream) {
				defer wg.Done()
				h := sha256.New()
				n, err := io.CopyN(h, s, want)
				if err != nil {
					fail("read 6: %v", err)
				}
				fmt.Printf("SHA6 %s %d\n", hex.EncodeToString(h.Sum(nil)), n)
				close(done6)
			}(s)
		case 4:
			go func(s quic.ReceiveStream) {
				defer wg.Done()
				n, _ := io.Copy(io.Discard, s)
				count4 = n
			}(s)
		default:
			fail("unexpected channel byte %d", first[0])
		}
	}
	<-done6
	out, err := conn.OpenUniStream()
	if err != nil {
		fail("open: %v", err)
	}
	out.Write([]byte{6, 'o', 'k'})
	out.Close()
	wg.Wait()
	fmt.Printf("BYTES4 %d\n", count4)
	waitClosed(conn)
}

func waitClosed(conn quic.Connection) {
	select {
	case <-conn.Context().Done():
		fmt.Println("CLOSED", closeError(conn))
	case <-time.After(20 * time.Second):
		fail("the host did not close the connection")
	}
}

// closeError describes how the connection ended: the application code in hex when the host
// closed it with one.
func closeError(conn quic.Connection) string {
	_, err := conn.AcceptUniStream(context.Background())
	var appErr *quic.ApplicationError
	if errors.As(err, &appErr) {
		return fmt.Sprintf("0x%04x", uint64(appErr.ErrorCode))
	}
	var idle *quic.IdleTimeoutError
	if errors.As(err, &idle) {
		return "idle-timeout"
	}
	return fmt.Sprint(err)
}

func fail(format string, args ...any) {
	fmt.Fprintf(os.Stderr, "quic_link_peer: "+format+"\n", args...)
	os.Exit(1)
}

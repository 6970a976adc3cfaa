-- Guichê: as tabelas do próprio quiosque no banco de faturamento.
--
--   GUICHE            os guichês e o número da última senha de cada um
--   GUICHELISTA       uma linha por senha emitida (a fila)
--   GEN_GUICHELISTA   gerador da chave de GUICHELISTA
--   GUICHELISTA_BI    gatilho que dá essa chave a cada senha gravada
--   GUICHEQUIOSQUE    uma linha por quiosque: a conexão dele e a última vez
--                     que deu sinal de vida (pela hora do servidor)
--
-- Para um banco de faturamento que ainda não tem essas tabelas. Rode como
-- SYSDBA (ou o dono do banco), pelo servidor; a senha do SYSDBA é pedida sem
-- aparecer na tela:
--
--   isql-fb -q -b -user SYSDBA -fetch_password stdin \
--       -i /usr/share/guiche/sql/guiche.sql servidor:/caminho/fatura.fdb
--
-- Um banco que já tem GUICHE e GUICHELISTA (de uma instalação anterior do
-- guichê) não precisa deste arquivo: o isql pararia no primeiro CREATE TABLE.
-- Confira só se GUICHELISTA tem um gatilho antes da inclusão que tire a chave
-- de GEN_GUICHELISTA: o quiosque manda sempre a chave provisória 99999999.
--
-- Depois, o usuário dos quiosques: usuario-quiosque.sql, nesta mesma pasta.
SET TERM ^ ;

CREATE TABLE GUICHE (
  INDICE INTEGER NOT NULL PRIMARY KEY,
  NOME VARCHAR(40),
  GUICHE SMALLINT,
  APELIDO VARCHAR(20),
  NUMERO SMALLINT,
  ATIVO CHAR(1)
)^

CREATE TABLE GUICHELISTA (
  INDICE INTEGER NOT NULL PRIMARY KEY,
  GUICHE INTEGER NOT NULL,
  DATA TIMESTAMP NOT NULL,
  CODIGOPAC INTEGER NOT NULL,
  SENHA INTEGER NOT NULL,
  DATAUSER1 TIMESTAMP,
  PRIORIDADE CHAR(1)
)^

CREATE GENERATOR GEN_GUICHELISTA^

-- O quiosque manda uma chave provisória; o banco sempre dá a verdadeira.
CREATE TRIGGER GUICHELISTA_BI FOR GUICHELISTA ACTIVE BEFORE INSERT POSITION 0
AS
BEGIN
  NEW.INDICE = GEN_ID(GEN_GUICHELISTA, 1);
END^

-- Cada quiosque grava aqui, a cada 10 s, o número da sua conexão
-- (CURRENT_CONNECTION) e a hora do servidor. Um quiosque que espera por um
-- guichê preso pela conexão de outro quiosque que não dá sinal há mais de
-- 30 s (desligado ou travado no meio de uma senha) encerra essa conexão e o
-- guichê fica livre. Conexões sem linha aqui (outros programas) nunca são
-- encerradas.
CREATE TABLE GUICHEQUIOSQUE (
  QUIOSQUE VARCHAR(64) NOT NULL PRIMARY KEY,
  CONEXAO BIGINT,
  BATIDA TIMESTAMP
)^

SET TERM ; ^
COMMIT;

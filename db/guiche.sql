-- Guichê: as tabelas do próprio quiosque no banco de faturamento.
--
--   GUICHE            os guichês e o número da última senha de cada um
--   GUICHELISTA       uma linha por senha emitida (a fila)
--   GEN_GUICHELISTA   gerador da chave de GUICHELISTA
--   GUICHELISTA_BI    gatilho que dá essa chave a cada senha gravada
--   GUICHE_ZERAMENTO  o que o zeramento diário zerou a cada dia (bloco no fim)
--   GUICHEQUIOSQUE    uma linha por quiosque: a conexão dele, a última vez
--                     que deu sinal de vida, pela hora do servidor, e o estado
--                     dele para o monitoramento (guiche-estado) (bloco no fim)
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
-- Precisa só do bloco GUICHE_ZERAMENTO, no fim (como rodá-lo está lá).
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

SET TERM ; ^
COMMIT;

-- >>> GUICHE_ZERAMENTO: o zeramento diário (guiche-zerar) ------------------
--
-- Uma linha por guichê e por dia em que o guiche-zerar o zerou: o guichê
-- (INDICE de GUICHE), o dia e a hora do relógio do servidor, o número que o
-- guichê tinha, a máquina e o usuário do banco. A linha é gravada na mesma
-- confirmação que zera o guichê: as duas coisas ficam gravadas, ou nenhuma.
-- A chave (guichê, dia) faz que nenhum guichê seja zerado duas vezes no
-- mesmo dia pelo guiche-zerar, por mais novas tentativas que haja, nem por
-- duas máquinas ao mesmo tempo. O "Zerar Painel" da janela não grava aqui.
--
-- Só cria a tabela quando ela não existe: pode ser rodado num banco que já
-- tem as tabelas do guichê, e mais de uma vez. Num banco em uso, rode só
-- este bloco, como SYSDBA (guia do administrador, seção 2.1):
--
--   sed -n '/^-- >>> GUICHE_ZERAMENTO/,/^-- <<< GUICHE_ZERAMENTO/p' \
--       /usr/share/guiche/sql/guiche.sql > /tmp/guiche-zeramento.sql
--   isql-fb -q -b -user SYSDBA -fetch_password stdin \
--       -i /tmp/guiche-zeramento.sql servidor:/caminho/fatura.fdb
--
-- e dê ao usuário dos quiosques a permissão que está em usuario-quiosque.sql:
--
--   GRANT SELECT, INSERT ON GUICHE_ZERAMENTO TO USER GUICHE_QUIOSQUE;
SET TERM ^ ;

EXECUTE BLOCK AS
BEGIN
  IF (NOT EXISTS(SELECT 1 FROM RDB$RELATIONS
                 WHERE RDB$RELATION_NAME = 'GUICHE_ZERAMENTO')) THEN
    EXECUTE STATEMENT
      'CREATE TABLE GUICHE_ZERAMENTO (
         INDICE_GUICHE INTEGER NOT NULL,
         DIA DATE NOT NULL,
         MOMENTO TIMESTAMP NOT NULL,
         NUMERO_ANTERIOR SMALLINT,
         MAQUINA VARCHAR(60) NOT NULL,
         USUARIO VARCHAR(63) NOT NULL,
         CONSTRAINT PK_GUICHE_ZERAMENTO PRIMARY KEY (INDICE_GUICHE, DIA)
       )';
END^

SET TERM ; ^
COMMIT;
-- <<< GUICHE_ZERAMENTO -------------------------------------------------------

-- >>> GUICHEQUIOSQUE: o sinal de vida e o estado de cada quiosque ---------
--
-- Cada quiosque grava aqui a sua linha ao abrir, a cada mudança (em um ou
-- dois segundos) e a cada 10 s: o número da sua conexão (CURRENT_CONNECTION)
-- e a hora do servidor (BATIDA). Um quiosque que espera por um guichê preso
-- pela conexão de outro quiosque que não dá sinal há mais de 30 s (desligado
-- ou travado no meio de uma senha) encerra essa conexão e o guichê fica
-- livre. Conexões sem linha aqui (outros programas) nunca são encerradas.
--
-- A mesma linha diz à T.I. como o quiosque está; o guiche-estado a lê com
-- um usuário que só pode ler esta tabela (usuario-quiosque.sql). Toda hora
-- é a do relógio do servidor.
--   QUIOSQUE             a identidade: o /etc/machine-id da máquina, mais
--                        "/" e GUICHE_QUIOSQUE quando há vários por máquina
--   NOME                 o nome da máquina (ou GUICHE_QUIOSQUE)
--   VERSAO, INICIO       a versão do programa e quando ele abriu
--   TRAVADO              S no modo quiosque (travado), N fora dele
--   CONEXAO_ESTADO       a conexão como o quiosque a vê ("conectado", e os
--                        outros bancos sem conexão); QUEDAS desde que abriu,
--                        RECONECTADO a última volta
--   IMPRESSORA...        a fila padrão, o estado e os motivos que o CUPS dá,
--                        IMPRESSORA_PROBLEMA (vazio: pode imprimir) e desde
--                        quando (IMPRESSORA_DESDE)
--   SENHA_...            a última senha emitida: guichê, número e hora
--   CAIXA, CAIXA_MOMENTO a última mensagem mostrada na tela
--   ZERAMENTO            o último zeramento diário (GUICHE_ZERAMENTO)
--   REPETIDO             outro quiosque grava esta mesma linha (duas
--                        máquinas com o mesmo machine-id): a última vez
--
-- Só cria a tabela quando ela não existe: pode ser rodado num banco que já
-- tem as tabelas do guichê, e mais de uma vez. Num banco em uso, rode só
-- este bloco, como SYSDBA (guia do administrador, seção 2.1):
--
--   sed -n '/^-- >>> GUICHEQUIOSQUE/,/^-- <<< GUICHEQUIOSQUE/p' \
--       /usr/share/guiche/sql/guiche.sql > /tmp/guiche-quiosque.sql
--   isql-fb -q -b -user SYSDBA -fetch_password stdin \
--       -i /tmp/guiche-quiosque.sql servidor:/caminho/fatura.fdb
--
-- e dê ao usuário dos quiosques as permissões que estão em
-- usuario-quiosque.sql (GUICHEQUIOSQUE e MON$ATTACHMENTS).
SET TERM ^ ;

EXECUTE BLOCK AS
BEGIN
  IF (NOT EXISTS(SELECT 1 FROM RDB$RELATIONS
                 WHERE RDB$RELATION_NAME = 'GUICHEQUIOSQUE')) THEN
    EXECUTE STATEMENT
      'CREATE TABLE GUICHEQUIOSQUE (
         QUIOSQUE VARCHAR(100) NOT NULL PRIMARY KEY,
         CONEXAO BIGINT,
         BATIDA TIMESTAMP,
         NOME VARCHAR(63),
         VERSAO VARCHAR(20),
         INICIO TIMESTAMP,
         TRAVADO CHAR(1),
         CONEXAO_ESTADO VARCHAR(200),
         QUEDAS INTEGER,
         RECONECTADO TIMESTAMP,
         IMPRESSORA VARCHAR(127),
         IMPRESSORA_ESTADO VARCHAR(60),
         IMPRESSORA_MOTIVOS VARCHAR(400),
         IMPRESSORA_PROBLEMA VARCHAR(300),
         IMPRESSORA_DESDE TIMESTAMP,
         SENHA_GUICHE VARCHAR(20),
         SENHA_NUMERO INTEGER,
         SENHA_MOMENTO TIMESTAMP,
         CAIXA VARCHAR(500),
         CAIXA_MOMENTO TIMESTAMP,
         ZERAMENTO TIMESTAMP,
         REPETIDO TIMESTAMP
       )';
END^

SET TERM ; ^
COMMIT;
-- <<< GUICHEQUIOSQUE ---------------------------------------------------------
